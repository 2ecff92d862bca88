// One start's page supply in a process of its own, so that a test can starve it of disk space,
// make its cache folder read-only or kill it in the middle of writing, and see its real output:
//   page_update_child SHIPPED CACHE_DIR URL [--ca FILE] [--file-limit BYTES] [--killed-at-limit]
//                     [--read-only-cache] [--whole-limit MS]
// Standard output is the page supply's own; the chosen path goes to standard error as
// "chosen: PATH". Exit status 77 when the system does not allow a read-only cache folder here.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "page/http_get.hpp"
#include "page/newest_page.hpp"

namespace {

// Writing past the file-size limit raises SIGXFSZ; turning that into SIGKILL stops the process
// exactly where a power cut or a kill would, with the temporary file half written.
extern "C" void die_now(int) { kill(getpid(), SIGKILL); }

bool limit(int resource, rlim_t bytes) {
    const rlimit l{bytes, bytes};
    return setrlimit(resource, &l) == 0;
}

// A private mount namespace, so the read-only view ends with this process.
bool make_read_only(const std::string& folder) {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: page_update_child SHIPPED CACHE_DIR URL [options]\n";
        return 2;
    }
    parchway::HttpOptions options;
    long long file_limit = -1;
    bool killed_at_limit = false;
    bool read_only = false;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ca" && i + 1 < argc) options.ca_file = argv[++i];
        else if (arg == "--file-limit" && i + 1 < argc)
            file_limit = std::atoll(argv[++i]);
        else if (arg == "--killed-at-limit")
            killed_at_limit = true;
        else if (arg == "--read-only-cache")
            read_only = true;
        else if (arg == "--whole-limit" && i + 1 < argc)
            options.total_limit = std::chrono::milliseconds(std::atoll(argv[++i]));
        else {
            std::cerr << "page_update_child: unknown argument " << arg << "\n";
            return 2;
        }
    }
    if (read_only && !make_read_only(argv[2])) return 77;
    if (file_limit >= 0) {
        limit(RLIMIT_CORE, 0);
        if (!limit(RLIMIT_FSIZE, static_cast<rlim_t>(file_limit))) return 3;
        std::signal(SIGXFSZ, killed_at_limit ? die_now : SIG_IGN);
    }

    parchway::PageSupply supply;
    supply.shipped = argv[1];
    supply.cache_dir = argv[2];
    supply.url = argv[3];
    supply.fetch = parchway::http_fetch(options);
    const std::string chosen = parchway::newest_page(supply);
    std::cout.flush();
    std::cerr << "chosen: " << chosen << "\n";
    return 0;
}
