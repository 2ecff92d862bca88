#pragma once
// Whether the command line asks for the self-test instead of the window.
namespace parchway {

// True when any argument after the program's name is exactly "--selftest"; one that merely
// begins with it, or spells it in other letter case, is an ordinary ignored argument.
bool selftest_requested(int argc, const char* const* argv);

}  // namespace parchway
