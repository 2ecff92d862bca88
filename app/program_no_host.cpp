#include <iostream>

#include "app/program.hpp"
#include "app/program_output.hpp"
#include "app/settings.hpp"
#include "selftest/selftest.hpp"

namespace parchway {

// A Windows build made without the WebView2 SDK (no dotnet to fetch it): the self-test runs as
// anywhere else; a start for the window says plainly why nothing opens.
int run_program(int argc, char** argv, BridgeTable /*extra*/) {
    init_settings();
    if (selftest_requested(argc, argv)) return selftest();
    keep_output(settings().CACHE_DIR);
    std::cerr << "Parchway cannot show its window: this build was made without the WebView2 SDK."
              << std::endl;
    return 1;
}

}  // namespace parchway
