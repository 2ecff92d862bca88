/*
 * Forwards window, process and time calls to Windows and the C++ standard library and keeps no
 * state between them, so darken_titlebar can make one on its stack for a single run.
 */
#pragma once
// The window-system seam bound to user32, kernel32 and dwmapi. Windows only.
#include "chrome/window_system.hpp"

namespace parchway {

class Win32WindowSystem final : public WindowSystem {
public:
    std::uint32_t current_process_id() override;
    // Borrows `visit` for the length of the call only.
    void enum_windows(const std::function<bool(WindowHandle)>& visit) override;
    void window_process_id(WindowHandle window, std::uint32_t* owner) override;
    bool is_window_visible(WindowHandle window) override;
    std::int32_t set_window_attribute(WindowHandle window, std::uint32_t attribute,
                                      const void* value, std::uint32_t size) override;
    void show_window(WindowHandle window, int command) override;
    Clock::time_point now() override;
    void sleep(Clock::duration duration) override;
};

}  // namespace parchway
