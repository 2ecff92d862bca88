#include "selftest.hpp"

#include <iostream>

#include "app/resource.hpp"
#include "app/settings.hpp"
#include "base/utf8_path.hpp"
#include "runner.hpp"
#include "speech/client_identity.hpp"

namespace parchway {

int selftest() {
    const auto page = path_from_utf8(resource(PAGE_FILE_NAME));
    // Its own bridge object: the self-test shares nothing with a window's. It speaks as the
    // shipped page would have the program speak, so that a page whose client line the service
    // has come to refuse fails here too.
    Api api(speech_client_of(page, std::cerr));
    return run_selftest(api, page, executable_dir(), std::cout);
}

}  // namespace parchway
