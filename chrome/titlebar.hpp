#pragma once
// The program's caption darkening: real windows on Windows, nothing elsewhere.

namespace parchway {

// On Windows, darkens the captions of this process's windows over the real window system (see
// chrome/darken.hpp). On every other system returns false at once and touches nothing.
bool darken_titlebar(double seconds = 8.0, bool visible_only = true, bool repaint = true);

}  // namespace parchway
