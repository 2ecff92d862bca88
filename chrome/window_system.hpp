#pragma once
// The few window-system calls that the caption darkening makes, behind an interface so that the
// darkening runs over real windows on Windows and over a scripted desktop in tests anywhere.
#include <chrono>
#include <cstdint>
#include <functional>

namespace parchway {

// A top-level window: the value of its HWND on Windows, any distinct number in a fake.
using WindowHandle = std::uintptr_t;

// Attribute numbers of the Desktop Window Manager for the dark caption.
inline constexpr std::uint32_t DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
// Windows 10 before 20H1 takes the same setting under this number.
inline constexpr std::uint32_t DWMWA_USE_IMMERSIVE_DARK_MODE_BEFORE_20H1 = 19;

// ShowWindow commands.
inline constexpr int SHOW_HIDE = 0;  // SW_HIDE
inline constexpr int SHOW_SHOW = 5;  // SW_SHOW: shows and activates at the current placement

// The result of DwmSetWindowAttribute that counts as accepted (S_OK).
inline constexpr std::int32_t ATTRIBUTE_ACCEPTED = 0;

class WindowSystem {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~WindowSystem() = default;

    // GetCurrentProcessId.
    virtual std::uint32_t current_process_id() = 0;
    // EnumWindows: calls `visit` once per top-level window, on the calling thread, before it
    // returns; stops early if `visit` returns false.
    virtual void enum_windows(const std::function<bool(WindowHandle)>& visit) = 0;
    // GetWindowThreadProcessId: writes the owning process to `owner`, or leaves it as it was
    // when the owner cannot be read.
    virtual void window_process_id(WindowHandle window, std::uint32_t* owner) = 0;
    // IsWindowVisible.
    virtual bool is_window_visible(WindowHandle window) = 0;
    // DwmSetWindowAttribute: returns the HRESULT.
    virtual std::int32_t set_window_attribute(WindowHandle window, std::uint32_t attribute,
                                              const void* value, std::uint32_t size) = 0;
    // ShowWindowAsync: handed to the window's own thread, never waited for; its result says
    // nothing the darkening needs.
    virtual void show_window(WindowHandle window, int command) = 0;

    virtual Clock::time_point now() = 0;
    virtual void sleep(Clock::duration duration) = 0;
};

}  // namespace parchway
