#include "selftest.hpp"

#include <iostream>

#include "app/resource.hpp"
#include "app/settings.hpp"
#include "base/utf8_path.hpp"
#include "runner.hpp"

namespace parchway {

int selftest() {
    // Its own bridge object: the self-test shares nothing with a window's.
    Api api;
    return run_selftest(api, path_from_utf8(resource(PAGE_FILE_NAME)), executable_dir(), std::cout);
}

}  // namespace parchway
