#pragma once
// The WebKitGTK window host, with the hooks that its tests use. The program itself reaches it
// only through create_window in host.hpp.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download_choice.hpp"
#include "app/host.hpp"
#include "app/open_link.hpp"

namespace parchway {

struct GtkHooks {
    // Hands an outside address (web, mail) to its program; empty: the desktop's default handler.
    // Never called on the window loop.
    Launcher open_external;
    // Told of every navigation the window refused (on the window loop).
    std::function<void(const std::string& uri)> refused;
    // Told of every document the main frame committed (on the window loop).
    std::function<void(const std::string& uri)> committed;
    DownloadHooks downloads;
    // Picks the files for the page's open-file chooser (on the window loop); nothing picked
    // means cancelled. Empty: the GTK file chooser.
    std::function<std::vector<std::string>()> choose_files;
    // Told of every bridge message refused before it was read, with its text (on the window loop).
    std::function<void(const std::string& message)> call_refused;
    // For tests that play a document which reached the bridge's native handler on its own: a
    // script put into the bridge's script world in every frame. Empty in the program.
    std::string bridge_world_probe;
};

// Hands an address to the desktop's default program for its kind, as the system has it set up.
LaunchResult launch_with_desktop(const std::string& uri);

class GtkHost : public Host {
public:
    GtkHost(const WindowOptions& options, BridgeTable operations, GtkHooks hooks);
    ~GtkHost() override;
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    void run(const RunOptions& options) override;
    void show() override;
    // Closes the window as the user would; safe from any thread.
    void close();

private:
    struct Window;
    std::unique_ptr<Window> window_;
};

std::unique_ptr<GtkHost> create_gtk_window(const WindowOptions& options, BridgeTable operations,
                                           GtkHooks hooks = {});

}  // namespace parchway
