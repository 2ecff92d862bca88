#include <iostream>

#include "app/program.hpp"
#include "app/settings.hpp"
#include "selftest/selftest.hpp"

namespace parchway {

// A build without a window host (Windows, until its WebView2 host exists): the self-test runs as
// anywhere else; a start for the window says plainly why nothing opens.
int run_program(int argc, char** argv, BridgeTable /*extra*/) {
    init_settings();
    if (selftest_requested(argc, argv)) return selftest();
    std::cerr << "Parchway cannot show its window on Windows yet: this build has no window host."
              << std::endl;
    return 1;
}

}  // namespace parchway
