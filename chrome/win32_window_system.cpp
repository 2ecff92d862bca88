// The one file that includes windows.h.
#include "chrome/win32_window_system.hpp"

#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <dwmapi.h>

namespace parchway {
namespace {

// A WindowHandle holds the HWND's own value as an integer, so the cast loses nothing either way.
HWND hwnd_of(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// EnumWindows takes a plain function; the visitor rides along in its application value.
BOOL CALLBACK visit_one(HWND window, LPARAM visitor) {
    // The pointer leads to the std::function that enum_windows borrowed from its caller; it stays
    // valid because EnumWindows makes its callbacks before returning.
    const auto& visit = *reinterpret_cast<const std::function<bool(WindowHandle)>*>(visitor);
    return visit(reinterpret_cast<WindowHandle>(window)) ? TRUE : FALSE;
}

}  // namespace

std::uint32_t Win32WindowSystem::current_process_id() { return GetCurrentProcessId(); }

void Win32WindowSystem::enum_windows(const std::function<bool(WindowHandle)>& visit) {
    // The result goes unread: it is FALSE also when the visitor itself stops the enumeration.
    EnumWindows(visit_one, reinterpret_cast<LPARAM>(&visit));
}

void Win32WindowSystem::window_process_id(WindowHandle window, std::uint32_t* owner) {
    // Seeded from the caller's value, so a failed read writes the same number back;
    // OwnWindowScan::collect then still sees its 0.
    DWORD process = *owner;
    GetWindowThreadProcessId(hwnd_of(window), &process);
    *owner = process;
}

bool Win32WindowSystem::is_window_visible(WindowHandle window) {
    // Tests the WS_VISIBLE style, so a minimised or fully covered window still counts as visible.
    return IsWindowVisible(hwnd_of(window)) != FALSE;
}

std::int32_t Win32WindowSystem::set_window_attribute(WindowHandle window, std::uint32_t attribute,
                                                     const void* value, std::uint32_t size) {
    return DwmSetWindowAttribute(hwnd_of(window), attribute, value, size);
}

void Win32WindowSystem::show_window(WindowHandle window, int command) {
    // The windows shown are the window thread's, and the caller is the start-up thread: a
    // ShowWindow across threads waits for the owner to take it, for ever once its loop has ended
    // and it waits for the caller in turn. Handed over, the show runs on the owner's thread,
    // where the window's own rules (never shown after a close) decide.
    ShowWindowAsync(hwnd_of(window), command);
}

WindowSystem::Clock::time_point Win32WindowSystem::now() { return Clock::now(); }

void Win32WindowSystem::sleep(Clock::duration duration) { std::this_thread::sleep_for(duration); }

}  // namespace parchway
