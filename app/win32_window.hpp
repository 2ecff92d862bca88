#pragma once
// The program's top-level window on Windows and its message loop, apart from the web view that
// fills it, so that the window itself is tested for real under Wine. Windows only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/host.hpp"

namespace parchway {

class Win32Window {
public:
    // The window's HWND as a number, so that this header needs no windows.h.
    using Handle = std::uintptr_t;

    // Makes the framed, resizable window, hidden; throws std::runtime_error when it cannot.
    explicit Win32Window(const WindowOptions& options);
    ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    Handle handle() const;

    // Runs `task` on the window thread at a later turn of its loop; from any thread. False when
    // the window is gone and the task was dropped.
    bool post(std::function<void()> task);
    // Shows the window and brings it to the front; from any thread, and never after the loop
    // has ended (a late show must not bring back a closed window).
    void show();
    // Closes the window as the user would; from any thread.
    void close();
    // True once the window was closed (by the user or close) or hidden for good.
    bool ended() const;
    // On the window thread: hides the window and drops every later show, while the loop goes on
    // (for a message box over it); close ends the loop afterwards.
    void hide_for_good();

    // Told of the client area's new size, in pixels, on the window thread.
    void on_resize(std::function<void(int width, int height)> resized);
    // Told when the window moved, so that a child engine can place its pop-ups.
    void on_move(std::function<void()> moved);

    // Told when the window gets the keyboard, so that it can pass it on to the page.
    void on_focus(std::function<void()> focused);
    // Told on the window thread whenever the window starts or stops being seen: shown or hidden
    // (by anyone, the caption repaint included), minimised or restored.
    void on_visibility(std::function<void(bool visible)> changed);
    // With a `closing` routine, a close (the user's, close(), the session ending) first runs it on
    // the window thread and ends only at finish_close, or after `bound` at the latest. Without
    // one, a close ends the window at once.
    void on_close(std::function<void()> closing, std::chrono::milliseconds bound);
    // Ends a close that `closing` started (and nothing else); from any thread. Once the session
    // announced its end (WM_QUERYENDSESSION), the window waits for that end, and is told through
    // on_close_cancelled when another program cancelled it.
    void finish_close();
    void on_close_cancelled(std::function<void()> cancelled);
    // On the window thread: whether the window is seen now (shown and not minimised).
    bool visible() const;
    // From now on tasks posted to the window wait, instead of running inside whatever pumps
    // messages next (an engine closing its view does), until run_held runs them in order.
    void hold_tasks();
    void run_held();
    // Drops the size, move, focus and visibility hooks, so that messages still queued reach
    // nothing that is going.
    void forget_hooks();

    // Runs the message loop until the window is closed.
    void run_loop();
    // Runs what is still queued (tasks posted by other threads, the engine's last answers);
    // bounded, since an engine's own timers may keep the queue busy for ever.
    void drain();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace parchway
