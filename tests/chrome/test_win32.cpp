// The Win32 binding against real windows (run under Wine on Linux).
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chrome/darken.hpp"
#include "chrome/titlebar.hpp"
#include "chrome/win32_window_system.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

using namespace std::chrono_literals;
using parchway::Win32WindowSystem;
using parchway::WindowHandle;

// The window system interface names windows by number, so handles are converted before they are
// compared or passed on.
WindowHandle handle_of(HWND window) { return reinterpret_cast<WindowHandle>(window); }

bool contains(const std::vector<WindowHandle>& list, HWND window) {
    return std::find(list.begin(), list.end(), handle_of(window)) != list.end();
}

// Whether `window` comes to be visible (or hidden) within a few seconds: a show is handed to the
// window's own thread, which takes it at the next turn of its loop.
bool settles_visible(HWND window, bool visible) {
    // 500 rounds of 10 ms wait about five seconds at the least before giving up.
    for (int i = 0; i < 500; ++i) {
        if ((IsWindowVisible(window) != FALSE) == visible) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The real system, with a record of every call that names a window and of what the window
// looked like once each show had been taken.
class RecordingSystem final : public parchway::WindowSystem {
public:
    // The meaning of the detail depends on the call: the process id for "owner", the result for an
    // attribute, the command for "show", and 0 for "visible".
    struct Call {
        std::string what;
        WindowHandle window;
        long long detail;  // attribute and its result, or the show command
        bool visible_after;
    };
    std::vector<Call> calls;

    std::vector<Call> calls_on(HWND window) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.window == handle_of(window)) out.push_back(c);
        return out;
    }

    // Calls that name no window, like this one, the enumeration and the clock, go straight through
    // without a record.
    std::uint32_t current_process_id() override { return real_.current_process_id(); }
    void enum_windows(const std::function<bool(WindowHandle)>& visit) override {
        real_.enum_windows(visit);
    }
    // The real call comes first, so that the record holds the owner it wrote.
    void window_process_id(WindowHandle window, std::uint32_t* owner) override {
        real_.window_process_id(window, owner);
        calls.push_back({"owner", window, *owner, false});
    }
    bool is_window_visible(WindowHandle window) override {
        const bool visible = real_.is_window_visible(window);
        calls.push_back({"visible", window, 0, visible});
        return visible;
    }
    std::int32_t set_window_attribute(WindowHandle window, std::uint32_t attribute,
                                      const void* value, std::uint32_t size) override {
        const std::int32_t result = real_.set_window_attribute(window, attribute, value, size);
        calls.push_back({"attribute " + std::to_string(attribute), window, result, false});
        return result;
    }
    void show_window(WindowHandle window, int command) override {
        real_.show_window(window, command);
        const HWND hwnd = reinterpret_cast<HWND>(window);
        const bool wanted = command != SW_HIDE;
        // Waiting here keeps a hide from being overtaken by the show after it, so each record
        // describes its own command. If the window never settles, the opposite state is recorded
        // and the test fails on it.
        calls.push_back(
            {"show", window, command, settles_visible(hwnd, wanted) ? wanted : !wanted});
    }
    Clock::time_point now() override { return real_.now(); }
    void sleep(Clock::duration duration) override { real_.sleep(duration); }

private:
    Win32WindowSystem real_;
};

LRESULT CALLBACK plain_window(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

// Windows of this process, made and served by a thread of their own as the host's window loop
// does, so that the darkening reaches them from another thread as it does at start-up.
class WindowThread {
public:
    struct Wanted {
        const wchar_t* title;
        bool visible;
    };

    // Returns only once the windows exist and the thread is about to serve them, so a test can use
    // the handles at once.
    explicit WindowThread(std::vector<Wanted> wanted) {
        std::promise<void> ready;
        auto made = ready.get_future();
        // The promise is moved into the thread, which therefore needs a mutable lambda to fulfil
        // it.
        thread_ =
            std::thread([this, wanted = std::move(wanted), ready = std::move(ready)]() mutable {
                WNDCLASSEXW type{};
                type.cbSize = sizeof type;
                type.lpfnWndProc = plain_window;
                type.hInstance = GetModuleHandleW(nullptr);
                type.lpszClassName = L"ParchwayTestWindow";
                RegisterClassExW(&type);  // already there from an earlier test is fine
                for (const auto& want : wanted) {
                    const DWORD style = WS_OVERLAPPEDWINDOW | (want.visible ? WS_VISIBLE : 0U);
                    windows_.push_back(CreateWindowExW(0, type.lpszClassName, want.title, style, 60,
                                                       60, 320, 240, nullptr, nullptr,
                                                       type.hInstance, nullptr));
                }
                MSG message;
                PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the message queue
                thread_id_ = GetCurrentThreadId();
                // This comes after the windows and the thread id are stored. Fulfilling the
                // promise also makes those writes visible to the constructor's thread, so they
                // need no lock.
                ready.set_value();
                // WM_QUIT makes GetMessageW return 0 and an error makes it return -1; both end the
                // loop.
                while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
                // A window can be destroyed only by the thread that created it, so this cannot
                // move to the destructor.
                for (HWND w : windows_)
                    if (w != nullptr) DestroyWindow(w);
            });
        made.wait();
    }
    // The running thread holds this object's address, so the object must stay where it is.
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    ~WindowThread() {
        // The quit must be posted before the join, or the loop would never end and the join would
        // wait forever. It goes to the thread, not to a window, so it arrives even if a window
        // could not be made.
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }

    // An index out of range throws. A null handle means that the window could not be created.
    HWND operator[](std::size_t i) const { return windows_.at(i); }

private:
    // Started in the constructor's body, when the members below are already initialised for the
    // thread to fill.
    std::thread thread_;
    DWORD thread_id_ = 0;
    std::vector<HWND> windows_;
};

// HANDLE is a pointer to void, so a unique_ptr to void with this deleter can own a process or
// thread handle.
struct CloseHandleDeleter {
    void operator()(HANDLE h) const {
        if (h != nullptr) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, CloseHandleDeleter>;

std::wstring beside_this_program(const wchar_t* name) {
    std::wstring path(32768, L'\0');
    // The call returns the length without the terminator, which trims the buffer to the path
    // itself.
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    // Keeps the last separator and swaps the file name: "C:\t\tests.exe" with "other.exe" gives
    // "C:\t\other.exe".
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// The other program and its window; closed again at the end of the test.
class OtherProgram {
public:
    // A failed start or a window that does not appear in time leaves the handle null, and the test
    // has to check for that.
    OtherProgram() {
        std::wstring command = L"\"" + beside_this_program(L"chrome_other_window.exe") + L"\"";
        STARTUPINFOW start{};
        start.cb = sizeof start;
        PROCESS_INFORMATION info{};
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &start, &info))
            return;
        process_.reset(info.hProcess);
        // The thread handle is not needed, but it must be closed as well; this does so at the end
        // of the constructor.
        UniqueHandle thread(info.hThread);
        pid_ = info.dwProcessId;
        const auto give_up = std::chrono::steady_clock::now() + 45s;
        while (window_ == nullptr && std::chrono::steady_clock::now() < give_up) {
            // The callback must be a plain function, so the lambda captures nothing and receives
            // the object through the LPARAM. It returns TRUE to go on with the walk, even after a
            // match.
            EnumWindows(
                [](HWND w, LPARAM self) {
                    auto* me = reinterpret_cast<OtherProgram*>(self);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(w, &owner);
                    // The process id decides, not the title, because this process opens windows
                    // with the same title.
                    if (owner == me->pid_ && IsWindowVisible(w)) me->window_ = w;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            if (window_ == nullptr) std::this_thread::sleep_for(50ms);
        }
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    ~OtherProgram() {
        if (!process_) return;
        // Closing the window ends the program's message loop and so the program. The process is
        // killed only if it is still running after ten seconds.
        if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0)
            TerminateProcess(process_.get(), 1);
    }

    HWND window() const { return window_; }

private:
    UniqueHandle process_;
    DWORD pid_ = 0;
    HWND window_ = nullptr;
};

std::wstring title_of(HWND window) {
    std::wstring title(256, L'\0');
    // The returned length leaves out the terminator, and a window without a title gives 0 and so
    // an empty string.
    title.resize(static_cast<std::size_t>(
        GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    return title;
}

TEST(Win32Windows, OwnWindowsAreFoundByProcessHiddenAndVisible) {
    WindowThread own({{L"Parchway", false}, {L"", false}, {L"Parchway", true}});
    const HWND app_hidden = own[0];
    const HWND aux = own[1];
    const HWND app_visible = own[2];
    ASSERT_TRUE(app_hidden && aux && app_visible);
    Win32WindowSystem system;

    // The second argument asks for visible windows only; with false the hidden ones are listed
    // too, even the one without a title.
    const auto all = parchway::_own_windows(system, false);
    EXPECT_TRUE(contains(all, app_hidden));
    EXPECT_TRUE(contains(all, aux));
    EXPECT_TRUE(contains(all, app_visible));

    const auto visible = parchway::_own_windows(system, true);
    EXPECT_FALSE(contains(visible, app_hidden));
    EXPECT_FALSE(contains(visible, aux));
    EXPECT_TRUE(contains(visible, app_visible));
}

TEST(Win32Windows, ShowWindowHidesAndShowsAndTheRepaintEndsVisible) {
    WindowThread own({{L"Parchway", true}});
    Win32WindowSystem system;
    const WindowHandle w = handle_of(own[0]);
    // The show may be carried out later by the window's own thread, so the state is polled rather
    // than read once.
    system.show_window(w, parchway::SHOW_HIDE);
    EXPECT_TRUE(settles_visible(own[0], false));
    system.show_window(w, parchway::SHOW_SHOW);
    EXPECT_TRUE(settles_visible(own[0], true));

    RecordingSystem recording;
    parchway::_repaint_frame(recording, w);
    // The repaint is exactly one hide followed by one show. The order matters, as the reverse
    // would leave the window hidden.
    ASSERT_EQ(recording.calls.size(), 2U);
    EXPECT_EQ(recording.calls[0].detail, SW_HIDE);
    EXPECT_FALSE(recording.calls[0].visible_after);
    EXPECT_EQ(recording.calls[1].detail, SW_SHOW);
    EXPECT_TRUE(recording.calls[1].visible_after);
}

TEST(Win32Windows, AnotherProgramsWindowTitledParchwayIsNeverTouched) {
    OtherProgram other;
    ASSERT_NE(other.window(), nullptr) << "the other program's window did not come up";
    ASSERT_EQ(title_of(other.window()), L"Parchway");
    // An own window is needed as well, so that the darkening has something to succeed on while the
    // other one stands beside it.
    WindowThread own({{L"Parchway", true}});

    RecordingSystem recording;
    // The arguments are the seconds to wait, whether to take visible windows only, and whether to
    // repaint.
    EXPECT_TRUE(parchway::darken_titlebar(recording, 8.0, true, true));
    // Asking for the owner is how the window is found to be foreign, so that query is allowed and
    // nothing beyond it.
    for (const auto& call : recording.calls_on(other.window()))
        EXPECT_EQ(call.what, "owner") << "the other program's window was " << call.what;
    EXPECT_TRUE(IsWindowVisible(other.window()));

    const auto on_own = recording.calls_on(own[0]);
    // An owner query, an attribute and the two shows already make four, and the look at the last
    // two records below relies on them.
    ASSERT_GE(on_own.size(), 4U);
    EXPECT_EQ(on_own.front().what, "owner");
    EXPECT_EQ(on_own[on_own.size() - 2].what, "show");
    // The record before the last is the hide and the last is the show, so the repaint comes after
    // the attributes.
    EXPECT_FALSE(on_own[on_own.size() - 2].visible_after);
    EXPECT_EQ(on_own.back().what, "show");
    EXPECT_TRUE(on_own.back().visible_after);

    Win32WindowSystem system;
    EXPECT_FALSE(contains(parchway::_own_windows(system, false), other.window()));
}

TEST(Win32Windows, DarkCaptionAttributeAsThisSystemAnswersIt) {
    WindowThread own({{L"Parchway", false}});
    RecordingSystem recording;
    // The start-up sequence's first call: hidden windows too, no repaint.
    EXPECT_TRUE(parchway::darken_titlebar(recording, 8.0, false, false));
    std::vector<RecordingSystem::Call> attributes;
    for (const auto& call : recording.calls_on(own[0]))
        if (call.what.starts_with("attribute")) attributes.push_back(call);
    // Stops here if nothing was sent, since the first element is read next.
    ASSERT_FALSE(attributes.empty());
    EXPECT_EQ(attributes[0].what, "attribute 20");
    // A result of 0 means that the system took attribute 20. Which branch runs depends on the
    // system, and both are valid.
    if (attributes[0].detail == 0) {
        EXPECT_EQ(attributes.size(), 1U) << "19 is sent only when 20 is refused";
    } else {
        ASSERT_EQ(attributes.size(), 2U);
        EXPECT_EQ(attributes[1].what, "attribute 19");
    }
    // Dropping ten characters removes "attribute " and leaves the number. The cast to the 32-bit
    // unsigned long prints a negative result as eight hex digits, such as 0x80070057.
    for (const auto& a : attributes)
        std::cout << "DwmSetWindowAttribute " << a.what.substr(10) << " -> 0x" << std::hex
                  << static_cast<unsigned long>(a.detail) << std::dec << '\n';
    EXPECT_FALSE(IsWindowVisible(own[0])) << "no repaint, so the hidden window stays hidden";
}

TEST(Win32Windows, ProgramEntryDarkensOwnWindowOrGivesUp) {
    {
        SCOPED_TRACE("no visible own window: false once the time has run out");
        // The first window call of a process sets up the window system, which under Wine on a
        // busy machine takes seconds; that is not the wait under test.
        Win32WindowSystem warm_up;
        // Also makes sure that no visible window is left from an earlier test, which would let the
        // darkening succeed.
        ASSERT_TRUE(parchway::_own_windows(warm_up, true).empty());
        const auto start = std::chrono::steady_clock::now();
        // This form takes no window system, so the real one and the real clock are at work.
        EXPECT_FALSE(parchway::darken_titlebar(0.3, true, true));
        const auto took = std::chrono::steady_clock::now() - start;
        // The lower bound shows that it waited out its 0.3 seconds; the upper one is wide to allow
        // for a slow machine.
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 30s) << "it gives up rather than waiting for a window forever";
    }
    {
        SCOPED_TRACE("a visible own window");
        WindowThread own({{L"Parchway", true}});
        EXPECT_TRUE(parchway::darken_titlebar(8.0, true, true));
        // The repaint hides the window for a moment, so it must be visible again when the call
        // returns.
        EXPECT_TRUE(IsWindowVisible(own[0]));
    }
}

}  // namespace
