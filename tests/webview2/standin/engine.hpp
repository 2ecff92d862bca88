// What the stand-in engine knows: the test's configuration, what the host asked, and the objects
// it made. Everything here lives on the UI thread (the thread that created the environment);
// other threads reach it through the message window.
#pragma once

#include "com.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace standin {

struct Controller;
struct WebView;

struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    // Added through the call with request source kinds; the older call's filter misses requests
    // from frames and workers.
    std::optional<UINT32> source_kinds;
};

struct State {
    // Set by the test before the host starts.
    std::optional<std::string> browser_version = "120.0.0.0";
    HRESULT environment_result = S_OK;
    HRESULT controller_result = S_OK;
    // The longest web message the host may post, in characters (the engine refuses longer).
    std::size_t message_limit = 1u << 20;

    // What the host asked.
    nlohmann::json loader_calls = nlohmann::json::array();
    std::optional<std::string> browser_folder;
    std::optional<std::string> user_data_folder;
    bool environment_options = false;
    nlohmann::json options = nlohmann::json::object();  // what the host's options answered
    nlohmann::json errors = nlohmann::json::array();
    HWND parent_window = nullptr;
    bool ready = false;
    RECT bounds{};
    bool visible = true;
    std::optional<COREWEBVIEW2_COLOR> background;
    std::optional<bool> external_drop;  // AllowExternalDrop, when the host set it
    // What the controller's options carried when the host made it with them.
    nlohmann::json created_with = nullptr;
    double zoom = 1.0;
    bool closed = false;
    int parent_moves = 0;
    nlohmann::json focus = nlohmann::json::array();
    nlohmann::json settings = nlohmann::json::object();
    nlohmann::json navigations = nlohmann::json::array();
    nlohmann::json strings = nlohmann::json::array();
    std::string source = "about:blank";
    std::string title;
    nlohmann::json raised = nlohmann::json::array();           // every event raised, in order
    std::vector<std::pair<std::string, std::string>> scripts;  // id, script
    nlohmann::json executed = nlohmann::json::array();
    std::vector<Filter> filters;
    nlohmann::json posted = nlohmann::json::array();
    nlohmann::json posted_json = nlohmann::json::array();
    nlohmann::json downloads = nlohmann::json::array();
    nlohmann::json responses = nlohmann::json::array();
    nlohmann::json documents = nlohmann::json::array();  // the web documents the host served
    nlohmann::json new_windows = nlohmann::json::array();
    nlohmann::json context_menus = nlohmann::json::array();
    nlohmann::json completed_navigations = nlohmann::json::array();
    nlohmann::json not_implemented = nlohmann::json::array();
    nlohmann::json wrong_thread = nlohmann::json::array();
    // How deep the engine is in calling the host now (an event or an answer), and the host's
    // handlers still registered when it closed the view.
    int calling_host = 0;
    nlohmann::json handlers_at_close = nullptr;
    // Close pumps the thread's messages, as the engine does: what the host did from in there.
    bool in_close = false;
    nlohmann::json during_close = nlohmann::json::array();
    int stops = 0;
    int reloads = 0;
    UINT64 next_navigation_id = 1;
    int next_script_id = 1;

    // The objects of the one web view, while they live (not owned).
    Controller* controller = nullptr;
    WebView* webview = nullptr;

    DWORD ui_thread = 0;
    HWND window = nullptr;
};

State& state();
std::string hex_color(const COREWEBVIEW2_COLOR& colour);  // "#rrggbbaa"
nlohmann::json snapshot();

// Makes the message window on the calling thread, which becomes the UI thread.
void become_ui_thread();
bool on_ui_thread();
// Runs `work` on the UI thread after the current call returns, as the engine's own events do.
void post(std::function<void()> work);
// Runs a driver command on the UI thread and waits for its answer.
nlohmann::json on_ui(const nlohmann::json& command);

// The view's objects, reached from the driver's commands (view.cpp, args.cpp).
nlohmann::json handle_command(const nlohmann::json& command);

}  // namespace standin
