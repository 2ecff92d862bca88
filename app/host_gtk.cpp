#include "app/host_gtk.hpp"

#include <atomic>
#include <cctype>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/download_report.hpp"
#include "app/host_gtk_bridge.hpp"
#include "app/host_gtk_downloads.hpp"
#include "app/host_gtk_drop.hpp"
#include "app/host_gtk_glib.hpp"
#include "app/host_policy.hpp"
#include "app/page_policy.hpp"

namespace parchway {
namespace {

// The page is served under this origin, by a scheme of the window's own.
constexpr AppOrigin PAGE_ORIGIN{"parchway", "app"};
constexpr const char* APP_PAGE_URI = "parchway://app/";

bool is_app_uri(std::string_view uri) { return parchway::is_app_uri(uri, PAGE_ORIGIN); }

bool is_hex_colour(const std::string& colour) {
    if (colour.size() != 7 || colour[0] != '#') return false;
    for (std::size_t i = 1; i < colour.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(colour[i]))) return false;
    return true;
}

GBytes* read_page(const std::filesystem::path& page) {
    auto* bytes = new std::string(read_page_file(page));
    return g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        bytes);
}

// What the engine may offer in the page's context menu: editing and copying text, spelling and
// input methods. Reload, navigation, "open in new window", downloads and the inspector go.
bool keep_menu_action(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return true;
    default: return false;
    }
}

// What show() and close() need from another thread: the window, if it still exists, and
// whether its run has ended (a late show must not bring back a closed window).
struct Remote {
    GWeakRef window;
    std::atomic<bool> ended{false};
    Remote() { g_weak_ref_init(&window, nullptr); }
    ~Remote() { g_weak_ref_clear(&window); }
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;

    GObjectPtr<GtkWidget> get() {
        return GObjectPtr<GtkWidget>(GTK_WIDGET(g_weak_ref_get(&window)));
    }
};

void end_loop(Remote& remote, GtkWidget* window) {
    if (remote.ended.exchange(true)) return;
    gtk_widget_hide(window);
    if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

struct GtkHost::Window {
    WindowOptions options;
    GtkHooks hooks;
    std::shared_ptr<Remote> remote = std::make_shared<Remote>();
    GtkWidget* window = nullptr;    // owned: destroyed with this object
    WebKitWebView* view = nullptr;  // a child of the window
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> content;
    bool committed_app_page = false;
    std::string committed_document;  // the main frame's document, once committed
    // The engine does not say which frame a navigation is for, but only the main frame's loads
    // report a start, right after their decision. A start that follows the allowing of a frame
    // document (about:srcdoc, blob:) is the main frame leaving the page.
    std::string frame_document_allowed;
    bool ran = false;
    std::thread startup;
    std::exception_ptr startup_error;
    // Made before the bridge, whose "dropped_files" answers from it.
    std::shared_ptr<DroppedFiles> drops = std::make_shared<DroppedFiles>();
    GtkBridge bridge;
    // Links that the engine sends outside are handed over on these threads, off the window loop.
    CallRunner launches{4};

    Window(const WindowOptions& window_options, BridgeTable operations, GtkHooks host_hooks)
        : options(window_options),
          hooks(with_defaults(std::move(host_hooks))),
          bridge(
              with_dropped_files(with_open_link(std::move(operations), hooks.open_external), drops),
              PAGE_ORIGIN, [this] { return committed_document; }, hooks.call_refused) {}

    static GtkHooks with_defaults(GtkHooks given) {
        if (!given.open_external) given.open_external = launch_with_desktop;
        return given;
    }

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    ~Window() {
        if (content) g_signal_handlers_disconnect_by_data(content.get(), &bridge);
        if (window != nullptr) {
            g_signal_handlers_disconnect_by_data(window, this);
            if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
            gtk_widget_destroy(window);
        }
    }

    void make_window() {
        // The desktop entry and the icon are named by this id; as the program name it becomes
        // the window's WM_CLASS on X11 and its app id on Wayland, so the desktop can match them.
        if (g_strcmp0(g_get_prgname(), "io.github.parchway.Parchway") != 0)
            g_set_prgname("io.github.parchway.Parchway");
        if (!gtk_init_check(nullptr, nullptr))
            throw std::runtime_error(
                "cannot open a window: no display could be opened (is DISPLAY or "
                "WAYLAND_DISPLAY set?)");
        if (!is_hex_colour(options.background))
            throw std::runtime_error("the window background must be #rrggbb, not \"" +
                                     options.background + "\"");
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_weak_ref_set(&remote->window, window);
        GtkWindow* gtk_window = GTK_WINDOW(window);
        gtk_window_set_title(gtk_window, options.title.c_str());
        gtk_window_set_default_size(gtk_window, options.width, options.height);
        GdkGeometry geometry{};
        geometry.min_width = options.min_width;
        geometry.min_height = options.min_height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(gtk_window, TRUE);
        gtk_window_set_decorated(gtk_window, TRUE);

        // The window's own colour shows until the page paints, so it opens without a white flash.
        const GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
        const std::string rule = "window { background-color: " + options.background + "; }";
        gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                       GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

        g_signal_connect(window, "delete-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                             end_loop(*static_cast<Window*>(self)->remote, widget);
                             return TRUE;  // the window lives on, hidden, until the host goes
                         }),
                         this);
    }

    // The engine is set up only when the run gives the storage folder: a web view cannot change
    // its storage once made.
    void make_view(const RunOptions& run_options) {
        if (run_options.private_mode) {
            data_manager.reset(webkit_website_data_manager_new_ephemeral());
        } else {
            if (run_options.storage_dir.empty())
                throw std::runtime_error("no folder was given for the page's web storage");
            const auto data_dir = run_options.storage_dir;
            const auto cache_dir = run_options.storage_dir / "cache";
            std::error_code ec;
            std::filesystem::create_directories(cache_dir, ec);
            if (ec)
                throw std::runtime_error("cannot create the web storage folder " +
                                         cache_dir.string() + ": " + ec.message());
            data_manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
                WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                "base-cache-directory", cache_dir.c_str(), nullptr)));
        }
        context.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
        if (!context) throw std::runtime_error("the web engine could not be started");
        webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(
            context.get(), std::string(PAGE_ORIGIN.scheme).c_str(), serve, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        const std::string scheme(PAGE_ORIGIN.scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        // The page hears how each download it offered ended, before anyone else does.
        DownloadHooks downloads = hooks.downloads;
        downloads.finished = [this, told = hooks.downloads.finished](const std::string& destination,
                                                                     const std::string& error) {
            const char* shown = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
            if (shown != nullptr && is_app_uri(shown))
                webkit_web_view_evaluate_javascript(
                    view, download_report_script(destination, error).c_str(), -1, nullptr, nullptr,
                    nullptr, nullptr, nullptr);
            if (told) told(destination, error);
        };
        attach_downloads(context.get(), downloads);

        content.reset(webkit_user_content_manager_new());
        bridge.attach(content.get(), run_options.extra_operations, hooks.bridge_world_probe);
        if (!options.text_select) {
            WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
                "html { -webkit-user-select: none; user-select: none; }",
                WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr,
                nullptr);
            webkit_user_content_manager_add_style_sheet(content.get(), sheet);
            webkit_user_style_sheet_unref(sheet);
        }

        const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
#ifdef PARCHWAY_INSPECTOR
        webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#else
        webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#endif
        // window.open reaches the new-window decision, which hands outside addresses over only
        // after a click of the user's.
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
        webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), "settings",
                                            settings.get(), nullptr));
        GdkRGBA background{};
        gdk_rgba_parse(&background, options.background.c_str());
        webkit_web_view_set_background_color(view, &background);
        g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), this);
        g_signal_connect(view, "create", G_CALLBACK(create_view), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(context_menu), this);
        g_signal_connect(view, "run-file-chooser", G_CALLBACK(run_file_chooser), this);
        attach_file_drop(view, drops);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        webkit_web_view_load_uri(view, APP_PAGE_URI);
    }

    void refused(const std::string& uri) const {
        if (hooks.refused) hooks.refused(uri);
    }

    // Serves the one page file for the app's address; nothing from the address reaches the file
    // system.
    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        const auto& self = *static_cast<Window*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::string error;
        if (uri != nullptr && is_app_uri(uri) && path != nullptr &&
            (std::string_view(path) == "/" || std::string_view(path).empty())) {
            try {
                const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
                    read_page(self.options.page), g_bytes_unref);
                const GObjectPtr<GInputStream> stream(
                    g_memory_input_stream_new_from_bytes(bytes.get()));
                const GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
                    stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
                webkit_uri_scheme_response_set_content_type(response.get(),
                                                            "text/html; charset=utf-8");
                const std::string policy = page_header_policy(
                    std::string_view(
                        static_cast<const char*>(g_bytes_get_data(bytes.get(), nullptr)),
                        g_bytes_get_size(bytes.get())),
                    script_hash_source);
                SoupMessageHeaders* headers =
                    soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
                webkit_uri_scheme_response_set_http_headers(response.get(), headers);
                webkit_uri_scheme_request_finish_with_response(request, response.get());
                return;
            } catch (const std::exception& e) {
                error = e.what();
            }
        } else {
            error = std::string("not found: ") + (uri != nullptr ? uri : "");
        }
        const GErrorPtr failure(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error.c_str()));
        webkit_uri_scheme_request_finish_error(request, failure.get());
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
        auto& self = *static_cast<Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)) ? TRUE : FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw_uri =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = raw_uri != nullptr ? raw_uri : "";
        const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            self.decide_new_window(uri, gesture);
            return TRUE;
        }
        switch (navigation_verdict(uri, gesture, PAGE_ORIGIN)) {
        case Verdict::allow:
            self.frame_document_allowed = is_app_uri(uri) ? std::string() : uri;
            webkit_policy_decision_use(decision);
            break;
        case Verdict::open_external:
            webkit_policy_decision_ignore(decision);
            self.open_outside(uri);
            break;
        case Verdict::refuse:
            webkit_policy_decision_ignore(decision);
            self.refused(uri);
            break;
        }
        return TRUE;
    }

    void decide_new_window(const std::string& uri, bool gesture) {
        if (new_window_verdict(uri, gesture) == Verdict::open_external) open_outside(uri);
        else
            refused(uri);
    }

    void open_outside(const std::string& uri) {
        parchway::open_outside(launches, hooks.open_external, uri);
    }

    // window.open asks for a new view directly; the window never makes a second one.
    static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        static_cast<Window*>(data)->decide_new_window(
            uri != nullptr ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE);
        return nullptr;
    }

    static void load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
        auto& self = *static_cast<Window*>(data);
        const char* raw_uri = webkit_web_view_get_uri(web_view);
        const std::string uri = raw_uri != nullptr ? raw_uri : "";
        if (event == WEBKIT_LOAD_STARTED && !self.frame_document_allowed.empty()) {
            // Frames may hold srcdoc and blob: documents; the main frame holds only the page.
            webkit_web_view_stop_loading(web_view);
            self.refused(std::exchange(self.frame_document_allowed, std::string()));
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            self.committed_app_page = is_app_uri(uri);
            self.committed_document = uri;
            if (self.hooks.committed) self.hooks.committed(uri);
            if (!self.committed_app_page) {
                self.refused(uri);
                webkit_web_view_load_uri(web_view, APP_PAGE_URI);
            }
        }
    }

    // Unhandled, the engine shows the GTK chooser itself.
    static gboolean run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                     gpointer data) {
        const auto& self = *static_cast<Window*>(data);
        if (!self.hooks.choose_files) return FALSE;
        const std::vector<std::string> files = self.hooks.choose_files();
        if (files.empty()) {
            webkit_file_chooser_request_cancel(request);
            return TRUE;
        }
        // A chooser for one file gets one, as the GTK chooser would allow.
        const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
        std::vector<const gchar*> names;
        for (const auto& file : files) {
            names.push_back(file.c_str());
            if (!multiple) break;
        }
        names.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, names.data());
        return TRUE;
    }

    static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                 WebKitHitTestResult*, gpointer) {
        std::vector<WebKitContextMenuItem*> drop;
        for (GList* item = webkit_context_menu_get_items(menu); item != nullptr;
             item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            if (!webkit_context_menu_item_is_separator(entry) &&
                !keep_menu_action(webkit_context_menu_item_get_stock_action(entry)))
                drop.push_back(entry);
        }
        for (auto* entry : drop) webkit_context_menu_remove(menu, entry);
        // Separators left at either end or side by side by the removals go too.
        std::vector<WebKitContextMenuItem*> spare;
        WebKitContextMenuItem* last_kept = nullptr;
        bool after_separator = true;
        for (GList* item = webkit_context_menu_get_items(menu); item != nullptr;
             item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            const bool separator = webkit_context_menu_item_is_separator(entry) != FALSE;
            if (separator && after_separator) {
                spare.push_back(entry);
                continue;
            }
            last_kept = entry;
            after_separator = separator;
        }
        if (last_kept != nullptr && after_separator) spare.push_back(last_kept);
        for (auto* entry : spare) webkit_context_menu_remove(menu, entry);
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    }
};

GtkHost::GtkHost(const WindowOptions& options, BridgeTable operations, GtkHooks hooks)
    : window_(std::make_unique<Window>(options, std::move(operations), std::move(hooks))) {
    window_->make_window();
}

GtkHost::~GtkHost() {
    if (window_->startup.joinable()) window_->startup.join();
}

void GtkHost::run(const RunOptions& options) {
    Window& w = *window_;
    if (w.ran) throw std::logic_error("the window runs only once");
    w.ran = true;
    w.make_view(options);
    if (!w.options.hidden) gtk_widget_show(w.window);

    if (options.on_start) {
        // Started from the loop itself, so the routine never runs before the loop is up.
        post_to_main([&w, on_start = options.on_start] {
            if (w.remote->ended) return;
            w.startup = std::thread([&w, on_start] {
                try {
                    on_start();
                } catch (...) {
                    // A start-up that fails would leave a hidden window nobody can close.
                    w.startup_error = std::current_exception();
                    post_to_main([remote = w.remote] {
                        if (auto window = remote->get()) end_loop(*remote, window.get());
                    });
                }
            });
        });
    }

    gtk_main();

    w.remote->ended = true;
    if (w.startup.joinable()) w.startup.join();
    w.bridge.wait_all();
    // Answers of calls that ended after the loop, and work handed over by other threads. Bounded:
    // the engine's own timers may keep the loop busy for ever.
    for (int turn = 0; turn < 100 && g_main_context_pending(nullptr); ++turn)
        g_main_context_iteration(nullptr, FALSE);
    if (w.startup_error) std::rethrow_exception(w.startup_error);
}

void GtkHost::show() {
    post_to_main([remote = window_->remote] {
        if (remote->ended) return;
        if (auto window = remote->get()) gtk_window_present(GTK_WINDOW(window.get()));
    });
}

void GtkHost::close() {
    post_to_main([remote = window_->remote] {
        if (auto window = remote->get()) end_loop(*remote, window.get());
    });
}

LaunchResult launch_with_desktop(const std::string& uri) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw) != FALSE) return {};
    const GErrorPtr error(raw);
    // GIO says "not supported" when no program on the desktop takes this kind of address.
    if (error && (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                  g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND)))
        return {LaunchResult::Status::no_program, error->message};
    return {LaunchResult::Status::failed, error ? error->message : ""};
}

std::unique_ptr<GtkHost> create_gtk_window(const WindowOptions& options, BridgeTable operations,
                                           GtkHooks hooks) {
    return std::make_unique<GtkHost>(options, std::move(operations), std::move(hooks));
}

// WebKitGTK comes with the program's packages; a missing display is told when the window is made.
bool window_engine_ready() { return true; }

std::unique_ptr<Host> create_window(const WindowOptions& options, BridgeTable operations) {
    return create_gtk_window(options, std::move(operations));
}

}  // namespace parchway
