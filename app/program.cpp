#include "app/program.hpp"

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <utility>

#include "app/boot.hpp"
#include "app/bridge_table.hpp"
#include "app/program_output.hpp"
#include "page/http_get.hpp"
#include "page/newest_page.hpp"
#include "page/build_page_check.hpp"
#include "app/resource.hpp"
#include "app/settings.hpp"
#include "base/utf8_path.hpp"
#include "selftest/selftest.hpp"
#include "speech/api.hpp"
#ifdef PARCHWAY_SYNC
#include "app/bridge_sync.hpp"
#include "sync/sync.hpp"
#endif

namespace parchway {

int run_program(int argc, char** argv, BridgeTable extra) {
    init_settings();
    const Settings& s = settings();
    if (selftest_requested(argc, argv)) return selftest();

    keep_output(s.CACHE_DIR);
    // Before anything is written: without its web engine the program can do nothing for the user.
    if (!window_engine_ready()) return 1;

    PageSupply supply{path_from_utf8(resource(PAGE_FILE_NAME)), s.CACHE_DIR, s.PAGE_URL,
                      http_fetch(), &std::cout};
    supply.check = build_page_check();
    const bool unchecked = !supply.check;
    const std::string page = newest_page(supply);
    // No copy passed the publisher's check; newest_page has said why.
    if (page.empty()) return 1;
    std::error_code ec;
    if (!std::filesystem::exists(path_from_utf8(page), ec)) {
        std::cerr << "parchway.html is missing from " << utf8_of(path_from_utf8(page).parent_path())
                  << '\n';
        return 1;
    }
    // A warning about the page about to open, so on standard error: standard output holds only
    // the update check's line.
    if (unchecked)
        std::cerr << "page signatures are not checked: this build has no publisher's key"
                  << std::endl;

    // The page may carry a newer identity for the speech service than the one built in.
    Api api(speech_client_of(path_from_utf8(page), std::cerr));
    WindowOptions options;
    options.title = s.APP_TITLE;
    options.page = page;
    options.background = s.BACKGROUND;
    BridgeTable operations = bridge_table(api);
#ifdef PARCHWAY_SYNC
    // The account lives beside the program's other files; its password in the system's keyring.
#ifdef _WIN32
    Sync sync(s.CACHE_DIR, windows_credential_keyring());
#else
    Sync sync(s.CACHE_DIR, secret_service_keyring());
#endif
    add_sync_operations(operations, sync);
#endif
    const std::unique_ptr<Host> window = create_window(options, std::move(operations));

    RunOptions run_options;
    run_options.private_mode = false;
    run_options.storage_dir = s.STORAGE_DIR;
    run_options.extra_operations = std::move(extra);
    run_options.on_start = [&window] { boot([&window] { window->show(); }); };
    try {
        window->run(run_options);
    } catch (const EngineUnavailable&) {
        return 1;  // the user has been told
    }
    return 0;
}

}  // namespace parchway
