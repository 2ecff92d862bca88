#pragma once
// The WebKitGTK window host, with the hooks that its tests use. The program itself reaches it
// only through create_window in host.hpp.
#include <functional>
#include <memory>
#include <string>

#include "app/host.hpp"

namespace parchway {

struct GtkHooks {
    // Opens a web address in the user's browser; empty: the system's default handler.
    std::function<void(const std::string& uri)> open_external;
    // Told of every navigation the window refused (on the window loop).
    std::function<void(const std::string& uri)> refused;
    // Told of every document the main frame committed (on the window loop).
    std::function<void(const std::string& uri)> committed;
};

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
