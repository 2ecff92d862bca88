#include "chrome/titlebar.hpp"

#ifdef _WIN32
#include "chrome/darken.hpp"
#include "chrome/win32_window_system.hpp"
#endif

namespace parchway {

bool darken_titlebar(double seconds, bool visible_only, bool repaint) {
#ifdef _WIN32
    Win32WindowSystem system;
    return darken_titlebar(system, seconds, visible_only, repaint);
#else
    // Only the Windows caption is drawn white over the dark page.
    (void)seconds;
    (void)visible_only;
    (void)repaint;
    return false;
#endif
}

}  // namespace parchway
