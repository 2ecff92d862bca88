#pragma once
// The WebView2 window host on Windows, with the hooks that its tests use. The program itself
// reaches it only through create_window in host.hpp. Windows only.
#include <functional>
#include <memory>
#include <string>

#include "app/download_choice.hpp"
#include "app/host.hpp"
#include "app/open_link.hpp"

namespace parchway {

struct WebView2Hooks {
    // Hands an outside address (web, mail) to its program; empty: the shell's program for it.
    // Never called on the window thread.
    Launcher open_external;
    // Told of every navigation and new window the window refused (on the window thread).
    std::function<void(const std::string& uri)> refused;
    DownloadHooks downloads;
    // Told of every bridge message refused before it was read, with its text (window thread).
    std::function<void(const std::string& message)> call_refused;
    // Tells the user why the window cannot be shown; empty: a message box.
    std::function<void(const std::string& text)> tell_user;
};

// Hands an address to the program Windows has for its kind (the browser, the mail program).
LaunchResult launch_with_shell(const std::string& uri);

class WebView2Host : public Host {
public:
    WebView2Host(const WindowOptions& options, BridgeTable operations, WebView2Hooks hooks);
    ~WebView2Host() override;
    WebView2Host(const WebView2Host&) = delete;
    WebView2Host& operator=(const WebView2Host&) = delete;

    // Throws EngineUnavailable, once the user has been told, when the engine does not start.
    void run(const RunOptions& options) override;
    void show() override;
    // Closes the window as the user would; safe from any thread.
    void close();

private:
    struct Window;
    std::unique_ptr<Window> window_;
};

std::unique_ptr<WebView2Host> create_webview2_window(const WindowOptions& options,
                                                     BridgeTable operations,
                                                     WebView2Hooks hooks = {});

}  // namespace parchway
