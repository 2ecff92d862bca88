// The program's window on Windows, for real (under Wine on Linux): made hidden at its size, its
// colour before anything paints, shown from the start-up routine's thread with the dark caption
// set around the show, closed like a user would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "app/boot.hpp"
#include "app/win32_window.hpp"
#include "chrome/darken.hpp"
#include "chrome/win32_window_system.hpp"

namespace {

using namespace std::chrono_literals;
using parchway::Win32Window;
using parchway::WindowHandle;

parchway::WindowOptions options() {
    parchway::WindowOptions o;
    o.title = "Parchway \xce\xb2\xce\xb9\xce\xb2\xce\xbb\xce\xaf\xce\xbf";  // Greek: "βιβλίο"
    o.background = "#0e1512";
    return o;
}

HWND hwnd_of(const Win32Window& window) { return reinterpret_cast<HWND>(window.handle()); }

int scaled(int size, HWND window) {
    return MulDiv(size, static_cast<int>(GetDpiForWindow(window)), 96);
}

// The real system, with a record of what the caption darkening did to one window and whether
// the window was visible at that moment.
class Recording final : public parchway::WindowSystem {
public:
    explicit Recording(HWND watched) : watched_(reinterpret_cast<WindowHandle>(watched)) {}
    std::vector<std::string> record;

    std::uint32_t current_process_id() override { return real_.current_process_id(); }
    void enum_windows(const std::function<bool(WindowHandle)>& visit) override {
        real_.enum_windows(visit);
    }
    void window_process_id(WindowHandle window, std::uint32_t* owner) override {
        real_.window_process_id(window, owner);
    }
    bool is_window_visible(WindowHandle window) override { return real_.is_window_visible(window); }
    std::int32_t set_window_attribute(WindowHandle window, std::uint32_t attribute,
                                      const void* value, std::uint32_t size) override {
        if (window == watched_)
            record.push_back("dark caption " + std::to_string(attribute) +
                             (real_.is_window_visible(window) ? " while shown" : " while hidden"));
        return real_.set_window_attribute(window, attribute, value, size);
    }
    void show_window(WindowHandle window, int command) override {
        if (window == watched_) record.push_back("show " + std::to_string(command));
        real_.show_window(window, command);
    }
    Clock::time_point now() override { return real_.now(); }
    void sleep(Clock::duration duration) override { real_.sleep(duration); }

private:
    WindowHandle watched_;
    parchway::Win32WindowSystem real_;
};

TEST(Win32Window, IsMadeHiddenFramedAndResizableAtItsSizeWithItsTitle) {
    Win32Window window(options());
    const HWND hwnd = hwnd_of(window);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_THICKFRAME) << "resizable";
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_EQ(GetParent(hwnd), nullptr) << "a top-level window";

    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right - client.left, scaled(1180, hwnd));
    EXPECT_EQ(client.bottom - client.top, scaled(920, hwnd));

    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_EQ(std::wstring(title), L"Parchway \u03b2\u03b9\u03b2\u03bb\u03af\u03bf");

    // The least a user may drag it to: the client area of 420 x 520 with the frame around it.
    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT least{0, 0, scaled(420, hwnd), scaled(520, hwnd)};
    AdjustWindowRectExForDpi(&least, static_cast<DWORD>(style), FALSE,
                             static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)),
                             GetDpiForWindow(hwnd));
    EXPECT_EQ(limits.ptMinTrackSize.x, least.right - least.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, least.bottom - least.top);
}

TEST(Win32Window, PaintsItsBackgroundColourBeforeThePageDoes) {
    Win32Window window(options());
    const HWND hwnd = hwnd_of(window);
    const HDC screen = GetDC(hwnd);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    SetPixel(memory, 8, 8, RGB(255, 255, 255));
    EXPECT_NE(SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0), 0);
    EXPECT_EQ(GetPixel(memory, 8, 8), RGB(0x0e, 0x15, 0x12));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(hwnd, screen);
}

TEST(Win32Window, RefusesABackgroundThatIsNotAColour) {
    auto o = options();
    for (const char* colour : {"", "0e1512", "#0e151", "#0e15121", "#0e15zz", "red"}) {
        o.background = colour;
        EXPECT_THROW(Win32Window{o}, std::runtime_error) << colour;
    }
}

// The program's start-up sequence on its thread, beside the loop: the caption is made dark while
// the window is still hidden, so that it never shows white; then the window shows.
TEST(Win32Window, StartUpRoutineShowsItFromItsThreadWithTheCaptionDarkenedFirst) {
    Win32Window window(options());
    const HWND hwnd = hwnd_of(window);
    Recording system(hwnd);
    std::atomic<bool> shown{false};
    std::thread startup([&] {
        const parchway::BootSteps steps{
            [&](double seconds, bool visible_only, bool repaint) {
                return parchway::darken_titlebar(system, seconds, visible_only, repaint);
            },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
        parchway::boot(
            [&] {
                window.show();
                // The show happens on the loop; the routine goes on once it has.
                for (int i = 0; i < 500 && !IsWindowVisible(hwnd); ++i)
                    std::this_thread::sleep_for(10ms);
                shown = IsWindowVisible(hwnd) != FALSE;
            },
            steps);
        window.close();
    });
    window.run_loop();
    startup.join();

    EXPECT_TRUE(shown);
    ASSERT_GE(system.record.size(), 2u);
    EXPECT_EQ(system.record.front(), "dark caption 20 while hidden");
    // The second pass finds the window shown and redraws its frame: hide, then show again.
    const std::vector<std::string> tail(system.record.end() - 3, system.record.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"dark caption 20 while shown", "show 0", "show 5"}));
    EXPECT_TRUE(window.ended());
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "closed windows are hidden until the host goes";
}

TEST(Win32Window, ClosingLikeAUserEndsTheLoopAndALateShowBringsNothingBack) {
    Win32Window window(options());
    const HWND hwnd = hwnd_of(window);
    std::vector<int> ran;
    window.post([&] { ran.push_back(1); });
    window.post([&] {
        ran.push_back(2);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);  // the user's click on the close box
    });
    window.run_loop();
    EXPECT_TRUE(window.ended());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // Work handed over after the end still runs when the host drains the queue; a show does not.
    window.post([&] { ran.push_back(3); });
    window.show();
    window.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

// The start-up thread's caption repaint (a hide and a show) reaching a window the user has just
// closed: the window thread has left its loop and, in the program, waits for the start-up thread
// to end. The repaint must neither wait for it nor bring the window back once it pumps again.
TEST(Win32Window, ALateCaptionRepaintNeitherWaitsForTheClosedWindowNorBringsItBack) {
    Win32Window window(options());
    const HWND hwnd = hwnd_of(window);
    window.show();
    window.post([&] { PostMessageW(hwnd, WM_CLOSE, 0, 0); });
    window.run_loop();
    ASSERT_TRUE(window.ended());

    parchway::Win32WindowSystem system;
    std::atomic<bool> repainted{false};
    std::thread startup([&] {
        parchway::_repaint_frame(system, reinterpret_cast<WindowHandle>(hwnd));
        repainted = true;
    });
    for (int i = 0; i < 300 && !repainted; ++i) std::this_thread::sleep_for(10ms);
    const bool waited = !repainted;
    // The host drains the queue before it goes, which lets a waiting repaint finish too.
    for (int i = 0; i < 50 && !repainted; ++i) {
        window.drain();
        std::this_thread::sleep_for(10ms);
    }
    startup.join();
    window.drain();
    EXPECT_FALSE(waited) << "the repaint waited for a window thread that no longer pumps";
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "the repaint brought back a closed window";
}

// A message about a failed engine runs its own loop over the window: shows posted meanwhile (by
// the start-up routine) must not bring up an empty window behind it, and the loop goes on.
TEST(Win32Window, AWindowHiddenForGoodStaysHiddenWhileItsLoopRuns) {
    Win32Window window(options());
    const HWND hwnd = hwnd_of(window);
    bool ran_after = false;
    window.post([&] {
        window.hide_for_good();
        window.show();
        window.post([&] {
            ran_after = true;
            window.close();
        });
    });
    window.run_loop();
    EXPECT_TRUE(ran_after);
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST(Win32Window, TasksPostedFromManyThreadsAllRunOnTheWindowThread) {
    Win32Window window(options());
    const DWORD window_thread = GetCurrentThreadId();
    std::atomic<int> ran{0};
    std::atomic<int> elsewhere{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                window.post([&] {
                    if (GetCurrentThreadId() != window_thread) ++elsewhere;
                    ++ran;
                });
        });
    for (auto& poster : posters) poster.join();
    window.close();
    window.run_loop();
    window.drain();
    EXPECT_EQ(ran, 400);
    EXPECT_EQ(elsewhere, 0);
}

TEST(Win32Window, APostToAWindowThatIsGoneIsRefusedNotLost) {
    auto window = std::make_unique<Win32Window>(options());
    int ran = 0;
    // Still queued when the window goes: freed with it, never run against a dead window.
    EXPECT_TRUE(window->post([&] { ++ran; }));
    window.reset();
    EXPECT_EQ(ran, 0);
}

}  // namespace
