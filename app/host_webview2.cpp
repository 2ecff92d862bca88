#include "app/host_webview2.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <wrl/client.h>
#include <WebView2.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/bridge_endpoint.hpp"
#include "app/bridge_script.hpp"
#include "app/call_runner.hpp"
#include "app/download_report.hpp"
#include "app/host_policy.hpp"
#include "app/host_webview2_downloads.hpp"
#include "app/page_policy.hpp"
#include "app/webview2_com.hpp"
#include "app/webview2_runtime.hpp"
#include "app/win32_window.hpp"
#include "base/utf8_path.hpp"
#include "base/wide_text.hpp"

namespace parchway {
namespace {

using Microsoft::WRL::ComPtr;
using webview2::handler;
using webview2::take_text;

// The page is served under this origin, whichever copy was chosen, so that its web storage
// survives runs and copies. ".example" names never reach a network: the engine asks the window
// for every address on it.
constexpr AppOrigin PAGE_ORIGIN{"https", "parchway.example"};
constexpr const wchar_t* APP_PAGE_URI = L"https://parchway.example/";
constexpr const wchar_t* APP_FILTER = L"https://parchway.example/*";
constexpr std::string_view APP_ORIGIN_TEXT = "https://parchway.example";
// What the window tells the page before it goes, and the operation the page calls once its
// stores are written; a page that does not answer in time is closed all the same.
constexpr const wchar_t* CLOSING_MESSAGE = L"closing";
constexpr const char* CLOSING_OPERATION = "closing";
constexpr std::chrono::milliseconds CLOSING_BOUND{1000};
// The engine reports a busy page every few seconds while it works (a large import): only this
// many reports in a row, with no word from the page between them, count as a hung page.
constexpr int UNRESPONSIVE_REPORTS_BEFORE_RELOAD = 3;
// A browser process that keeps dying is not brought back for ever.
constexpr int ENGINE_RESTARTS = 3;

bool is_app_uri(std::string_view uri) { return parchway::is_app_uri(uri, PAGE_ORIGIN); }

// E_FAIL, for example, gives "0x80004005": ten characters and the closing null, well within the
// buffer.
std::string hresult_text(HRESULT status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return code;
}

// `step` completes the sentence "the web view could not ...". Success codes other than S_OK pass
// too. What is thrown during set_up_view is caught in the controller's callback and becomes
// engine_failed.
void check(HRESULT status, const char* step) {
    if (FAILED(status))
        throw std::runtime_error(std::string("the web view could not ") + step + " (" +
                                 hresult_text(status) + ")");
}

void tell_with_message_box(const std::string& text) {
    MessageBoxW(nullptr, wide(text).c_str(), L"Parchway", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The window thread is a single-threaded apartment for as long as the window runs, as the engine
// requires.
class Apartment {
public:
    // S_FALSE, for a thread that already is such an apartment, counts as success and also needs
    // its CoUninitialize. A thread set up in another mode fails here, and as the constructor
    // throws, the destructor does not run.
    Apartment() : status_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
        if (FAILED(status_))
            throw std::runtime_error("the window thread cannot host the web view (" +
                                     hresult_text(status_) + ")");
    }
    ~Apartment() {
        if (SUCCEEDED(status_)) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    HRESULT status_;
};

}  // namespace

struct WebView2Host::Window {
    WindowOptions options;
    WebView2Hooks hooks;
    BridgeTable operations;  // until run
    Win32Window frame;
    std::unique_ptr<BridgeEndpoint> endpoint;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    std::unique_ptr<WebView2Downloads> downloads;
    std::string engine_failure;  // what the user was told when the engine did not start
    RunOptions run_options;      // kept to start the engine again when its browser process dies
    // Removes each event handler the host added to the view, before the view is closed.
    std::vector<std::function<void()>> unsubscribe;
    int unresponsive_reports = 0;
    int engine_restarts = 0;
    bool page_spoke = false;  // the current document has called the host: it has state to save
    bool closing = false;
    bool ran = false;
    std::thread startup;
    std::exception_ptr startup_error;
    // Links that the window sends outside are handed over on these threads, off the window loop.
    CallRunner launches{4};

    Window(const WindowOptions& window_options, BridgeTable table, WebView2Hooks host_hooks)
        : options(window_options),
          hooks(with_defaults(std::move(host_hooks))),
          operations(with_open_link(std::move(table), hooks.open_external)),
          frame(window_options) {}

    // Fills the two hooks that are called without a test. The others may stay empty, and refused()
    // checks its own before calling.
    static WebView2Hooks with_defaults(WebView2Hooks given) {
        if (!given.open_external) given.open_external = launch_with_shell;
        if (!given.tell_user) given.tell_user = tell_with_message_box;
        return given;
    }

    void refused(const std::string& uri) const {
        if (hooks.refused) hooks.refused(uri);
    }

    // Tells the user once why the engine is not there, and ends the run. `why`, when given, is the
    // window's own reason (not the engine's), told as it stands.
    void engine_failed(HRESULT status, const char* step, const std::string& why = {}) {
        if (!engine_failure.empty()) return;
        if (!why.empty()) engine_failure = "Parchway could not open its window: " + why + ".";
        else if (status == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            engine_failure = webview2_missing_text(WebView2Runtime{std::nullopt, status});
        else
            engine_failure = webview2_failed_text(status, step);
        std::cerr << "parchway: " << engine_failure << '\n';
        // A show posted by the start-up routine must not bring up an empty window behind the
        // message, whose own loop runs it.
        frame.hide_for_good();
        // Often called from inside an engine's event or answer: the message box's own loop must
        // not run there, so it waits for the window loop.
        frame.post([this] {
            hooks.tell_user(engine_failure);
            frame.close();
        });
    }

    void start_engine(const RunOptions& given) {
        const std::filesystem::path data = given.storage_dir;
        if (data.empty())
            throw std::runtime_error("no folder was given for the page's web storage");
        std::error_code ec;
        std::filesystem::create_directories(data, ec);
        if (ec)
            throw std::runtime_error("cannot create the web storage folder " + utf8_of(data) +
                                     ": " + ec.message());
        const bool private_mode = given.private_mode;
        ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done;
        done.Attach(handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this, private_mode](HRESULT status, ICoreWebView2Environment* made) -> HRESULT {
                if (FAILED(status) || made == nullptr) {
                    engine_failed(FAILED(status) ? status : E_POINTER, "start");
                    return S_OK;
                }
                environment = made;
                make_controller(private_mode);
                return S_OK;
            }));
        const HRESULT status = CreateCoreWebView2EnvironmentWithOptions(
            nullptr, data.wstring().c_str(), nullptr, done.Get());
        if (FAILED(status)) engine_failed(status, "start");
    }

    void make_controller(bool private_mode) {
        const auto parent = reinterpret_cast<HWND>(frame.handle());
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
        done.Attach(handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this](HRESULT status, ICoreWebView2Controller* made) -> HRESULT {
                if (FAILED(status) || made == nullptr) {
                    engine_failed(FAILED(status) ? status : E_POINTER, "open the page's view");
                    return S_OK;
                }
                controller = made;
                try {
                    set_up_view();
                } catch (const std::exception& e) {
                    std::cerr << "parchway: " << e.what() << '\n';
                    engine_failed(E_FAIL, "set up the page's view");
                }
                return S_OK;
            }));
        HRESULT status = E_NOINTERFACE;
        // A newer environment takes the view's choices at its creation: the background then
        // holds from the first frame, with no white flash before it is set.
        ComPtr<ICoreWebView2Environment10> newer;
        ComPtr<ICoreWebView2ControllerOptions> choices;
        if (SUCCEEDED(environment->QueryInterface(
                IID_ICoreWebView2Environment10, reinterpret_cast<void**>(newer.GetAddressOf()))) &&
            SUCCEEDED(newer->CreateCoreWebView2ControllerOptions(choices.GetAddressOf())) &&
            (!private_mode || SUCCEEDED(choices->put_IsInPrivateModeEnabled(TRUE)))) {
            ComPtr<ICoreWebView2ControllerOptions3> colours;
            if (SUCCEEDED(
                    choices->QueryInterface(IID_ICoreWebView2ControllerOptions3,
                                            reinterpret_cast<void**>(colours.GetAddressOf()))))
                colours->put_DefaultBackgroundColor(page_colour());
            status =
                newer->CreateCoreWebView2ControllerWithOptions(parent, choices.Get(), done.Get());
        } else if (!private_mode) {
            // Only a newer environment can make a view without storage; the program never asks.
            status = environment->CreateCoreWebView2Controller(parent, done.Get());
        }
        if (FAILED(status)) engine_failed(status, "open the page's view");
    }

    COREWEBVIEW2_COLOR page_colour() const {
        const unsigned long rgb = std::stoul(options.background.substr(1), nullptr, 16);
        return {255, static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8),
                static_cast<BYTE>(rgb)};
    }

    void set_up_view() {
        check(controller->get_CoreWebView2(view.GetAddressOf()), "be reached");
        ComPtr<ICoreWebView2Controller2> colours;
        if (SUCCEEDED(controller->QueryInterface(
                IID_ICoreWebView2Controller2, reinterpret_cast<void**>(colours.GetAddressOf())))) {
            // The page's own colour until it paints; set again for a runtime that could not take
            // it at the view's creation.
            colours->put_DefaultBackgroundColor(page_colour());
        }
        ComPtr<ICoreWebView2Controller4> drops;
        if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller4,
                                                 reinterpret_cast<void**>(drops.GetAddressOf()))))
            // Files dragged from Explorer reach the page's drop event, which imports them; a drop
            // the page does not take would be a navigation, and that the policy refuses.
            drops->put_AllowExternalDrop(TRUE);
        fit_to_window();
        frame.on_resize([this](int, int) { fit_to_window(); });
        frame.on_move([this] {
            if (controller) controller->NotifyParentWindowPositionChanged();
        });
        frame.on_focus([this] {
            if (controller) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        });
        // The view is seen exactly while its window is: a view left visible in a hidden window
        // (the caption repaint hides it during the first navigation) stays blank and takes no
        // clicks once the window is back, and a minimised window's page need not paint.
        frame.on_visibility([this](bool visible) {
            if (controller && !closing) controller->put_IsVisible(visible ? TRUE : FALSE);
        });
        check(controller->put_IsVisible(frame.visible() ? TRUE : FALSE), "be shown");

        ComPtr<ICoreWebView2Settings> settings;
        check(view->get_Settings(settings.GetAddressOf()), "be set up");
#ifdef PARCHWAY_INSPECTOR
        settings->put_AreDevToolsEnabled(TRUE);
#else
        settings->put_AreDevToolsEnabled(FALSE);
#endif
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_IsScriptEnabled(TRUE);
        settings->put_AreDefaultContextMenusEnabled(TRUE);
        // The page's own keys stay; the browser's (print, find, reload, zoom, history) would
        // act on a page that is an application, not a site.
        ComPtr<ICoreWebView2Settings3> keys;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                               reinterpret_cast<void**>(keys.GetAddressOf()))))
            keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);

        listen();
        add_request_filter();
        // The page is loaded once its script is in place, so that its first document has it.
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> added;
        added.Attach(handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this](HRESULT status, LPCWSTR) -> HRESULT {
                if (FAILED(status)) {
                    engine_failed(status, "give the page its bridge");
                    return S_OK;
                }
                if (view) view->Navigate(APP_PAGE_URI);
                return S_OK;
            }));
        check(view->AddScriptToExecuteOnDocumentCreated(
                  wide(webview2_document_script(APP_ORIGIN_TEXT)).c_str(), added.Get()),
              "give the page its bridge");
    }

    // The older filter misses requests from frames; the one with request source kinds takes
    // them, where the runtime has it.
    void add_request_filter() {
        ComPtr<ICoreWebView2_22> newer;
        if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_22,
                                           reinterpret_cast<void**>(newer.GetAddressOf())))) {
            check(newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                      APP_FILTER, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
                  "serve the page");
            return;
        }
        check(
            view->AddWebResourceRequestedFilter(APP_FILTER, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            "serve the page");
    }

    void fit_to_window() {
        // Without a controller there is nothing to fit, as after release_engine.
        if (!controller) return;
        RECT area;
        GetClientRect(reinterpret_cast<HWND>(frame.handle()), &area);
        controller->put_Bounds(area);
    }

    void listen() {
        EventRegistrationToken token{};
        ComPtr<ICoreWebView2WebResourceRequestedEventHandler> serve_handler;
        serve_handler.Attach(handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return serve(args);
            }));
        check(view->add_WebResourceRequested(serve_handler.Get(), &token), "serve the page");
        unsubscribe.push_back([v = view, token] { v->remove_WebResourceRequested(token); });

        ComPtr<ICoreWebView2NavigationStartingEventHandler> main_frame;
        main_frame.Attach(handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return decide_navigation(args, true);
            }));
        check(view->add_NavigationStarting(main_frame.Get(), &token), "guard its navigation");
        unsubscribe.push_back([v = view, token] { v->remove_NavigationStarting(token); });
        ComPtr<ICoreWebView2NavigationStartingEventHandler> frames;
        frames.Attach(handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return decide_navigation(args, false);
            }));
        check(view->add_FrameNavigationStarting(frames.Get(), &token), "guard its frames");
        unsubscribe.push_back([v = view, token] { v->remove_FrameNavigationStarting(token); });

        ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window;
        new_window.Attach(handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                return decide_new_window(args);
            }));
        check(view->add_NewWindowRequested(new_window.Get(), &token), "guard new windows");
        unsubscribe.push_back([v = view, token] { v->remove_NewWindowRequested(token); });

        ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message;
        message.Attach(handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                return receive(args);
            }));
        check(view->add_WebMessageReceived(message.Get(), &token), "take the page's calls");
        unsubscribe.push_back([v = view, token] { v->remove_WebMessageReceived(token); });

        ComPtr<ICoreWebView2ProcessFailedEventHandler> failed;
        failed.Attach(handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                return process_failed(args);
            }));
        check(view->add_ProcessFailed(failed.Get(), &token), "watch its processes");
        unsubscribe.push_back([v = view, token] { v->remove_ProcessFailed(token); });

        // The page hears how each download it offered ended, before anyone else does.
        DownloadHooks download_hooks = hooks.downloads;
        download_hooks.finished = [this, told = hooks.downloads.finished](
                                      const std::string& destination, const std::string& error) {
            report_download(destination, error);
            if (told) told(destination, error);
        };
        downloads = std::make_unique<WebView2Downloads>(view.Get(), download_hooks, frame);

        // Older runtimes have no context-menu event; their menu then stays the engine's own.
        ComPtr<ICoreWebView2_11> menus;
        if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_11,
                                           reinterpret_cast<void**>(menus.GetAddressOf())))) {
            ComPtr<ICoreWebView2ContextMenuRequestedEventHandler> menu;
            menu.Attach(handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                IID_ICoreWebView2ContextMenuRequestedEventHandler,
                [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                    return trim_menu(args);
                }));
            check(menus->add_ContextMenuRequested(menu.Get(), &token), "trim its menu");
            unsubscribe.push_back([menus, token] { menus->remove_ContextMenuRequested(token); });
        }
    }

    // A page whose process died would stay blank: it is loaded again, and its storage brings the
    // reader back where they were. A page only reported busy may still be working, and is loaded
    // again only once the reports keep coming. Without the engine's main process the view is
    // gone: the engine is started again, a few times at most.
    HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind =
            COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        args->get_ProcessFailedKind(&kind);
        switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The view goes, so not from inside its own event.
            frame.post([this] { restart_engine(); });
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            if (++unresponsive_reports < UNRESPONSIVE_REPORTS_BEFORE_RELOAD) break;
            std::cerr << "parchway: the page stopped responding; loading it again\n";
            reload_page();
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            std::cerr << "parchway: the page's process ended; loading it again\n";
            reload_page();
            break;
        default: break;  // the engine restarts its helper processes itself
        }
        return S_OK;
    }

    void reload_page() {
        unresponsive_reports = 0;
        if (view) view->Navigate(APP_PAGE_URI);
    }

    void restart_engine() {
        if (closing || frame.ended() || !engine_failure.empty()) return;
        if (++engine_restarts > ENGINE_RESTARTS) {
            engine_failed(E_FAIL, "keep running");
            return;
        }
        std::cerr << "parchway: the web view's browser process ended; starting it again\n";
        release_engine();
        unresponsive_reports = 0;
        page_spoke = false;
        try {
            start_engine(run_options);
        } catch (const std::exception& e) {
            engine_failed(E_FAIL, "start", e.what());
        }
    }

    // Serves the one page file at the app's root; nothing from the address reaches the file
    // system, and every other address on the origin is not found.
    HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.GetAddressOf()))) return S_OK;
        LPWSTR raw_uri = nullptr;
        LPWSTR raw_method = nullptr;
        request->get_Uri(&raw_uri);
        request->get_Method(&raw_method);
        const std::string uri = take_text(raw_uri);
        const std::string method = take_text(raw_method);
        int status = 404;
        const wchar_t* reason = L"Not Found";
        std::string body;
        std::wstring headers = L"Content-Type: text/plain; charset=utf-8";
        if (is_app_page_uri(uri, PAGE_ORIGIN) && (method == "GET" || method == "HEAD")) {
            try {
                body = read_page_file(options.page);
                headers =
                    L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                    L"Content-Security-Policy: " +
                    wide(page_header_policy(body, script_hash_source));
                status = 200;
                reason = L"OK";
            } catch (const std::exception& e) {
                std::cerr << "parchway: " << e.what() << '\n';
                body = e.what();
                status = 500;
                reason = L"Internal Server Error";
            }
        } else if (is_app_page_uri(uri, PAGE_ORIGIN)) {
            status = 405;
            reason = L"Method Not Allowed";
        }
        if (method == "HEAD") body.clear();
        ComPtr<IStream> content;
        content.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                         static_cast<UINT>(body.size())));
        ComPtr<ICoreWebView2WebResourceResponse> response;
        if (!content ||
            FAILED(environment->CreateWebResourceResponse(
                content.Get(), status, reason, headers.c_str(), response.GetAddressOf())))
            return S_OK;
        args->put_Response(response.Get());
        return S_OK;
    }

    // The main frame holds only the app's page; frames follow the same rules as on every
    // system. Outside addresses that the user clicked go to their program.
    HRESULT decide_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame) {
        LPWSTR raw_uri = nullptr;
        args->get_Uri(&raw_uri);
        const std::string uri = take_text(raw_uri);
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        Verdict verdict = navigation_verdict(uri, user != FALSE, PAGE_ORIGIN);
        if (main_frame && verdict == Verdict::allow && !is_app_uri(uri)) verdict = Verdict::refuse;
        if (verdict == Verdict::allow) {
            // A new document has said nothing yet.
            if (main_frame) page_spoke = false;
            return S_OK;
        }
        args->put_Cancel(TRUE);
        if (verdict == Verdict::open_external) open_outside(uri);
        else
            refused(uri);
        return S_OK;
    }

    // The window never opens a second view.
    HRESULT decide_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Set before the address is judged and without offering a view, so the engine opens no
        // window of its own whatever the verdict.
        args->put_Handled(TRUE);
        LPWSTR raw_uri = nullptr;
        args->get_Uri(&raw_uri);
        const std::string uri = take_text(raw_uri);
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        // The app's own origin names no site a browser could show.
        if (!is_app_uri(uri) && new_window_verdict(uri, user != FALSE) == Verdict::open_external)
            open_outside(uri);
        else
            refused(uri);
        return S_OK;
    }

    void open_outside(const std::string& uri) {
        // The qualified name picks the free function; the bare one would be this method calling
        // itself.
        parchway::open_outside(launches, hooks.open_external, uri);
    }

    // Only the view's top document raises this event; the endpoint checks its origin.
    HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR raw_source = nullptr;
        args->get_Source(&raw_source);
        BridgeSender from;
        from.top_document = true;
        from.document = take_text(raw_source);
        LPWSTR raw_text = nullptr;
        // A message that is not text (postMessage of an object) fails here and is refused as
        // unreadable.
        const bool is_text = SUCCEEDED(args->TryGetWebMessageAsString(&raw_text));
        std::string text = take_text(raw_text);
        if (!is_text) text.clear();
        // Any word from the page shows that it is alive.
        unresponsive_reports = 0;
        if (is_app_uri(from.document)) page_spoke = true;
        endpoint->receive(text, from, [this](BridgeReply answer) { reply(answer.text); });
        return S_OK;
    }

    // Replies go only to the app's page: a document that replaced it gets nothing.
    void reply(const std::string& text) {
        if (!view) return;
        LPWSTR raw_source = nullptr;
        if (FAILED(view->get_Source(&raw_source))) return;
        if (!is_app_uri(take_text(raw_source))) return;
        const HRESULT status = view->PostWebMessageAsString(wide(text).c_str());
        if (SUCCEEDED(status)) return;
        // A reply the engine cannot carry (too large) still ends the page's call, with a reason.
        const std::size_t digits = text.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos) return;
        const std::string failure = text.substr(0, digits) + "e" +
                                    "the window could not pass the answer to the page (" +
                                    hresult_text(status) + ")";
        view->PostWebMessageAsString(wide(failure).c_str());
    }

    // The page saves on being hidden and on "closing"; the window waits for its answer, or for
    // CLOSING_BOUND, before it goes.
    void start_closing() {
        if (closing) return;
        closing = true;
        if (!view || !controller || !engine_failure.empty() || !page_spoke) {
            frame.finish_close();
            return;
        }
        controller->put_IsVisible(FALSE);
        if (FAILED(view->PostWebMessageAsString(CLOSING_MESSAGE))) frame.finish_close();
    }

    // Like a reply, only to the app's page.
    void report_download(const std::string& destination, const std::string& error) {
        if (!view) return;
        LPWSTR raw_source = nullptr;
        if (FAILED(view->get_Source(&raw_source))) return;
        if (!is_app_uri(take_text(raw_source))) return;
        view->ExecuteScript(wide(download_report_script(destination, error)).c_str(), nullptr);
    }

    static HRESULT trim_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
        ComPtr<ICoreWebView2ContextMenuItemCollection> items;
        if (FAILED(args->get_MenuItems(items.GetAddressOf()))) return S_OK;
        UINT32 count = 0;
        items->get_Count(&count);
        // From the end, so that removing an item moves none still to be looked at. Separators
        // are judged once the items between them are known.
        bool after_kept = false;  // an item below this one is kept, with no separator between
        // The test comes before the decrement, so the unsigned index stops at 0 without wrapping;
        // a count of 3 visits 2, 1, 0. Take back, separator, copy, separator, reload: reload goes,
        // the lower separator has nothing kept below it and goes, copy stays, the upper separator
        // stays, back goes. The separator now at the top is removed afterwards, leaving copy
        // alone.
        for (UINT32 i = count; i-- > 0;) {
            ComPtr<ICoreWebView2ContextMenuItem> item;
            if (FAILED(items->GetValueAtIndex(i, item.GetAddressOf()))) continue;
            COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
            item->get_Kind(&kind);
            bool keep;
            if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
                // Clearing the flag also thins out neighbours: of two separators in a row above a
                // kept item, only the lower one stays.
                keep = after_kept;
                after_kept = false;
            } else {
                LPWSTR raw_name = nullptr;
                item->get_Name(&raw_name);
                keep = keep_context_menu_item(take_text(raw_name));
                if (keep) after_kept = true;
            }
            if (!keep) items->RemoveValueAtIndex(i);
        }
        // A separator left at the top has nothing above it.
        items->get_Count(&count);
        if (count > 0) {
            ComPtr<ICoreWebView2ContextMenuItem> first;
            COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
            if (SUCCEEDED(items->GetValueAtIndex(0, first.GetAddressOf())) &&
                SUCCEEDED(first->get_Kind(&kind)) &&
                kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR)
                items->RemoveValueAtIndex(0);
            items->get_Count(&count);
        }
        // With nothing left to offer, marking the event handled keeps the engine from showing an
        // empty menu.
        if (count == 0) args->put_Handled(TRUE);
        return S_OK;
    }

    // Whatever the engine pumps while it closes must reach nothing that is going: the window's
    // hooks are dropped and tasks posted meanwhile wait until the view is gone.
    void release_engine() {
        downloads.reset();
        frame.forget_hooks();
        for (const auto& remove : unsubscribe) remove();
        unsubscribe.clear();
        frame.hold_tasks();
        if (controller) controller->Close();
        view.Reset();
        controller.Reset();
        environment.Reset();
        frame.run_held();
    }
};

WebView2Host::WebView2Host(const WindowOptions& options, BridgeTable operations,
                           WebView2Hooks hooks)
    : window_(std::make_unique<Window>(options, std::move(operations), std::move(hooks))) {}

WebView2Host::~WebView2Host() {
    // Matters when run was left by an exception before its own join: destroying a thread that is
    // still joinable would end the process.
    if (window_->startup.joinable()) window_->startup.join();
}

void WebView2Host::run(const RunOptions& options) {
    Window& w = *window_;
    if (w.ran) throw std::logic_error("the window runs only once");
    w.ran = true;
    const Apartment apartment;
    BridgeTable operations = std::move(w.operations);
    for (const auto& [name, operation] : options.extra_operations)
        operations.insert_or_assign(name, operation);
    w.run_options = options;
    operations.insert_or_assign(CLOSING_OPERATION, [&w](const Json&) -> Json {
        w.frame.finish_close();
        return nullptr;
    });
    w.frame.on_close([&w] { w.start_closing(); }, CLOSING_BOUND);
    w.frame.on_close_cancelled([&w] {
        w.closing = false;
        if (w.controller) w.controller->put_IsVisible(w.frame.visible() ? TRUE : FALSE);
    });
    w.endpoint = std::make_unique<BridgeEndpoint>(
        std::move(operations), PAGE_ORIGIN,
        [&w](std::function<void()> task) { w.frame.post(std::move(task)); }, w.hooks.call_refused);

    // The engine starts once the loop is up, so that its answers find the loop running.
    w.frame.post([&w, options] {
        try {
            w.start_engine(options);
        } catch (const std::exception& e) {
            w.engine_failed(E_FAIL, "start", e.what());
        }
    });
    if (!w.options.hidden) w.frame.show();
    if (options.on_start) {
        w.frame.post([&w, on_start = options.on_start] {
            if (w.frame.ended()) return;
            w.startup = std::thread([&w, on_start] {
                try {
                    on_start();
                } catch (...) {
                    // A start-up that fails would leave a hidden window nobody can close.
                    w.startup_error = std::current_exception();
                    w.frame.close();
                }
            });
        });
    }

    w.frame.run_loop();
    if (w.startup.joinable()) w.startup.join();
    w.endpoint->wait_all();
    w.frame.drain();
    w.release_engine();
    w.endpoint.reset();
    if (w.startup_error) std::rethrow_exception(w.startup_error);
    if (!w.engine_failure.empty()) throw EngineUnavailable(w.engine_failure);
}

void WebView2Host::show() { window_->frame.show(); }

void WebView2Host::close() { window_->frame.close(); }

LaunchResult launch_with_shell(const std::string& uri) {
    // The shell may hand the address over through COM; this thread is not the window's.
    const HRESULT apartment =
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Only a successful initialisation is undone; if the thread was already set up in another
    // mode, the call failed and there is nothing to balance.
    if (SUCCEEDED(apartment)) CoUninitialize();
    // ShellExecuteW returns a number in the form of a handle: above 32 means success, anything
    // else is an error code. A missing file, code 2, ends below as "error 2".
    if (result > 32) return {};
    if (result == SE_ERR_NOASSOC || result == SE_ERR_ASSOCINCOMPLETE)
        return {LaunchResult::Status::no_program, "no program is associated"};
    return {LaunchResult::Status::failed, "error " + std::to_string(result)};
}

// Can be asked before any window exists. When it returns false, the user has already been told
// why.
bool window_engine_ready() {
    const WebView2Runtime runtime = find_webview2_runtime();
    if (runtime.version) return true;
    const std::string text = webview2_missing_text(runtime);
    std::cerr << "parchway: " << text << '\n';
    tell_with_message_box(text);
    return false;
}

std::unique_ptr<WebView2Host> create_webview2_window(const WindowOptions& options,
                                                     BridgeTable operations, WebView2Hooks hooks) {
    return std::make_unique<WebView2Host>(options, std::move(operations), std::move(hooks));
}

std::unique_ptr<Host> create_window(const WindowOptions& options, BridgeTable operations) {
    // Passes no hooks, so the shell opens outside links and a message box tells of failures.
    return create_webview2_window(options, std::move(operations));
}

}  // namespace parchway
