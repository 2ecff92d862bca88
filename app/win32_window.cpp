#include "app/win32_window.hpp"

#include "base/wide_text.hpp"
#include "chrome/darken.hpp"
#include "chrome/win32_window_system.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace parchway {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"ParchwayWindow";
// A task posted from any thread; its pointer travels in the message's lParam.
constexpr UINT TASK_MESSAGE = WM_APP + 1;
// Ends a close whose routine did not finish in time.
constexpr UINT_PTR CLOSE_TIMER = 1;
// Sizes are given for 96 dots per inch, as the design has them, and scaled for the screen.
constexpr int DESIGN_DPI = 96;
constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW;
constexpr DWORD EX_STYLE = WS_EX_APPWINDOW;
// The icon in the executable's resources (app/parchway.rc.in).
constexpr WORD ICON_ID = 1;

// The form is checked first because std::stoul alone would accept a sign, leading spaces or
// trailing text. "#1a2b3c" parses to 0x1A2B3C and splits into red 0x1A, green 0x2B and blue 0x3C.
COLORREF colour_of(const std::string& hex) {
    bool valid = hex.size() == 7 && hex[0] == '#';
    for (std::size_t i = 1; valid && i < hex.size(); ++i)
        valid = std::isxdigit(static_cast<unsigned char>(hex[i])) != 0;
    if (!valid)
        throw std::runtime_error("the window background must be #rrggbb, not \"" + hex + "\"");
    const unsigned long value = std::stoul(hex.substr(1), nullptr, 16);
    return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

// MulDiv rounds to the nearest whole pixel: 920 at 120 dpi gives 920 * 120 / 96 = 1150.
int scaled(int size, UINT dpi) { return MulDiv(size, static_cast<int>(dpi), DESIGN_DPI); }

// The outer size of a window whose client area is `width` x `height` at 96 dpi.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
    // Grows the client rectangle outwards by the frame, so left and top can turn negative and the
    // size is the difference of the edges. The styles must match those given to CreateWindowExW.
    AdjustWindowRectExForDpi(&rect, STYLE, FALSE, EX_STYLE, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

struct Win32Window::State {
    WindowOptions options;
    HWND window = nullptr;
    HBRUSH background = nullptr;
    std::mutex lock;  // guards `window` against posts from other threads while it goes
    std::atomic<bool> ended{false};     // shown no more
    std::atomic<bool> quitting{false};  // the loop has been told to end
    std::function<void(int, int)> resized;
    std::function<void()> moved;
    std::function<void()> focused;
    std::function<void(bool)> visibility;
    std::function<void()> closing;
    std::chrono::milliseconds close_bound{0};
    std::function<void()> close_cancelled;
    bool close_asked = false;
    bool session_asked = false;  // asked by the session's coming end, which may still be cancelled
    bool saved = false;          // finish_close came while the session's end was pending
    bool shown = false;
    bool minimised = false;
    bool seen = false;  // what `visibility` was last told
    bool holding = false;
    std::deque<std::unique_ptr<std::function<void()>>> held;

    ~State() {
        if (background != nullptr) DeleteObject(background);
    }

    // WM_NCCREATE brings the State pointer that was the last argument of CreateWindowExW. Messages
    // sent before it, such as the first WM_GETMINMAXINFO, find no pointer yet and get the default
    // handling.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcW(window, message, w, l);
        return self->handle(window, message, w, l);
    }

    LRESULT handle(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
        switch (message) {
        case TASK_MESSAGE: {
            std::unique_ptr<std::function<void()>> task(
                reinterpret_cast<std::function<void()>*>(l));
            if (holding) held.push_back(std::move(task));
            else if (task && *task)
                (*task)();
            return 0;
        }
        case WM_SHOWWINDOW:
            // A show after the close is turned down below (WM_WINDOWPOSCHANGING).
            shown = w != FALSE && !ended;
            tell_visibility();
            return DefWindowProcW(hwnd, message, w, l);
        case WM_GETMINMAXINFO: {
            const SIZE least = outer_size(options.min_width, options.min_height, dpi(hwnd));
            auto* info = reinterpret_cast<MINMAXINFO*>(l);
            info->ptMinTrackSize = {least.cx, least.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // Windows suggests where the window goes on the new screen, at its new scale.
            const auto* suggested = reinterpret_cast<const RECT*>(l);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_WINDOWPOSCHANGING:
            // Whoever asks, from whatever thread: a closed window is never shown again.
            if (ended) reinterpret_cast<WINDOWPOS*>(l)->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
            return DefWindowProcW(hwnd, message, w, l);
        case WM_SIZE:
            minimised = w == SIZE_MINIMIZED;
            tell_visibility();
            if (resized && !minimised) resized(LOWORD(l), HIWORD(l));
            return 0;
        case WM_MOVE:
            if (moved) moved();
            return 0;
        case WM_SETFOCUS:
            if (focused) focused();
            return 0;
        case WM_ERASEBKGND: {
            // The window's own colour shows until the page paints, so it opens without a white
            // flash.
            RECT area;
            GetClientRect(hwnd, &area);
            FillRect(reinterpret_cast<HDC>(w), &area, background);
            return 1;
        }
        case WM_CLOSE:
            // The window lives on, hidden, until the host goes: the engine inside it is released
            // in order after the loop.
            ask_close(hwnd);
            return 0;
        case WM_TIMER:
            if (w != CLOSE_TIMER) return DefWindowProcW(hwnd, message, w, l);
            end(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            // The session may end without another word: the page starts saving now, but the
            // window stays until the session really ends, since another program may cancel it.
            if (closing && !close_asked && !quitting) {
                close_asked = true;
                session_asked = true;
                closing();
            }
            return TRUE;
        case WM_ENDSESSION:
            if (w != FALSE) {
                // The process may go as soon as this returns, so the close finishes in here.
                session_asked = false;
                if (!saved) {
                    ask_close(hwnd);
                    pump_until_ended();
                }
                end(hwnd);
            } else if (session_asked) {
                // The log-off was cancelled: the window goes on as it was.
                session_asked = false;
                close_asked = false;
                saved = false;
                if (close_cancelled) close_cancelled();
            }
            return 0;
        default: return DefWindowProcW(hwnd, message, w, l);
        }
    }

    static UINT dpi(HWND hwnd) {
        const UINT value = GetDpiForWindow(hwnd);
        return value != 0 ? value : DESIGN_DPI;
    }

    void tell_visibility() {
        const bool now = shown && !minimised;
        if (now == seen) return;
        seen = now;
        if (visibility) visibility(now);
    }

    void ask_close(HWND hwnd) {
        if (!closing) {
            end(hwnd);
            return;
        }
        if (quitting) return;
        if (session_asked) {
            // A close while the session's end is pending is a close of its own.
            session_asked = false;
            if (saved) {
                end(hwnd);
                return;
            }
            SetTimer(hwnd, CLOSE_TIMER, static_cast<UINT>(close_bound.count()), nullptr);
            return;
        }
        if (close_asked) return;
        close_asked = true;
        SetTimer(hwnd, CLOSE_TIMER, static_cast<UINT>(close_bound.count()), nullptr);
        closing();
    }

    void pump_until_ended() {
        const auto deadline = std::chrono::steady_clock::now() + close_bound;
        while (!quitting && !saved) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()),
                                      QS_ALLINPUT);
            MSG message;
            while (!quitting && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) continue;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }

    void end(HWND hwnd) {
        ended = true;
        if (quitting.exchange(true)) return;
        KillTimer(hwnd, CLOSE_TIMER);
        ShowWindow(hwnd, SW_HIDE);
        PostQuitMessage(0);
    }
};

Win32Window::Win32Window(const WindowOptions& options) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.options = options;
    s.background = CreateSolidBrush(colour_of(options.background));
    const HINSTANCE instance = GetModuleHandleW(nullptr);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = State::procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Programs without the icon (the tests) get the system's.
    window_class.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(ICON_ID), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                   GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    window_class.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(ICON_ID), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.lpszClassName = WINDOW_CLASS;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("cannot register the window class (error " +
                                 std::to_string(GetLastError()) + ")");

    const SIZE size = outer_size(options.width, options.height, GetDpiForSystem());
    s.window =
        CreateWindowExW(EX_STYLE, WINDOW_CLASS, wide(options.title).c_str(), STYLE, CW_USEDEFAULT,
                        CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, &s);
    if (s.window == nullptr)
        throw std::runtime_error("cannot create the window (error " +
                                 std::to_string(GetLastError()) + ")");
    // The dark caption before the window is first on screen, from the thread that owns it: a
    // caption already drawn keeps its white paint.
    Win32WindowSystem system;
    set_dark_caption(system, reinterpret_cast<WindowHandle>(s.window));
    // The system's scale may differ from the screen the window landed on.
    const UINT dpi = State::dpi(s.window);
    if (dpi != GetDpiForSystem()) {
        const SIZE exact = outer_size(options.width, options.height, dpi);
        SetWindowPos(s.window, nullptr, 0, 0, exact.cx, exact.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

Win32Window::~Win32Window() {
    HWND window;
    {
        // Once `window` is null under the lock, post refuses new tasks, so the clean-up below
        // meets every task that was queued.
        const std::lock_guard<std::mutex> guard(state_->lock);
        window = std::exchange(state_->window, nullptr);
    }
    state_->ended = true;
    if (window == nullptr) return;
    // Tasks still queued for the window would be lost with it, and their memory with them.
    MSG message;
    while (PeekMessageW(&message, window, TASK_MESSAGE, TASK_MESSAGE, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(message.lParam);
    // State must outlive this call, because DestroyWindow still sends messages to the procedure.
    DestroyWindow(window);
}

Win32Window::Handle Win32Window::handle() const { return reinterpret_cast<Handle>(state_->window); }

bool Win32Window::post(std::function<void()> task) {
    // Held across the PostMessageW call, so that the destructor cannot take the window away
    // between the check and the post.
    const std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->window == nullptr) return false;
    auto* owned = new std::function<void()>(std::move(task));
    if (PostMessageW(state_->window, TASK_MESSAGE, 0, reinterpret_cast<LPARAM>(owned))) return true;
    // The message was not queued, so no handler will ever free the task.
    delete owned;
    return false;
}

void Win32Window::show() {
    post([state = state_] {
        // Checked when the task runs, not when it is posted, since the window may have closed in
        // between.
        if (state->ended || state->window == nullptr) return;
        ShowWindow(state->window, SW_SHOWNORMAL);
        SetForegroundWindow(state->window);
    });
}

void Win32Window::close() {
    post([state = state_] {
        if (state->window != nullptr) state->ask_close(state->window);
    });
}

bool Win32Window::ended() const { return state_->ended; }

void Win32Window::hide_for_good() {
    state_->ended = true;
    if (state_->window != nullptr) ShowWindow(state_->window, SW_HIDE);
}

void Win32Window::on_resize(std::function<void(int, int)> resized) {
    state_->resized = std::move(resized);
}

void Win32Window::on_move(std::function<void()> moved) { state_->moved = std::move(moved); }

void Win32Window::on_focus(std::function<void()> focused) { state_->focused = std::move(focused); }

void Win32Window::on_visibility(std::function<void(bool)> changed) {
    state_->visibility = std::move(changed);
}

void Win32Window::on_close(std::function<void()> closing, std::chrono::milliseconds bound) {
    state_->closing = std::move(closing);
    state_->close_bound = bound;
}

void Win32Window::finish_close() {
    post([state = state_] {
        if (state->window == nullptr || !state->close_asked) return;
        if (state->session_asked) state->saved = true;
        else
            state->end(state->window);
    });
}

void Win32Window::on_close_cancelled(std::function<void()> cancelled) {
    state_->close_cancelled = std::move(cancelled);
}

bool Win32Window::visible() const { return state_->seen; }

void Win32Window::hold_tasks() { state_->holding = true; }

void Win32Window::run_held() {
    State& s = *state_;
    s.holding = false;
    while (!s.held.empty()) {
        const auto task = std::move(s.held.front());
        s.held.pop_front();
        if (task && *task) (*task)();
    }
}

void Win32Window::forget_hooks() {
    State& s = *state_;
    s.resized = nullptr;
    s.moved = nullptr;
    s.focused = nullptr;
    s.visibility = nullptr;
}

void Win32Window::run_loop() {
    MSG message;
    // The flag is tested before waiting because drain may already have swallowed WM_QUIT, and
    // GetMessageW would then block. "> 0" stops on both WM_QUIT (0) and an error (-1).
    while (!state_->quitting && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    state_->ended = true;
}

void Win32Window::drain() {
    MSG message;
    for (int turn = 0; turn < 100 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++turn) {
        // Skipped rather than obeyed, so that tasks queued behind the quit message still run; it
        // does use up one of the 100 turns.
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace parchway
