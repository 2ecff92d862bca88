// The driver's commands: the test plays the page and the user, the stand-in raises the events the
// engine would and answers what the host's handlers decided.
#include "args.hpp"
#include "view.hpp"

#include <fstream>

namespace standin {

namespace {

using nlohmann::json;

// The filter's glob: `*` any run of characters, `?` exactly one.
bool wildcard(std::wstring_view pattern, std::wstring_view text) {
    // Walks both strings once and goes back only to the latest star. star is its place in the
    // pattern, mark the text position where its run currently ends. For "a*c" on "abcc", the star
    // first takes nothing, then "b", then "bc", after which the last "c" matches and both strings
    // are used up.
    std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            // The star starts with an empty run; mark remembers where to widen it from.
            star = p++;
            mark = t;
        } else if (star != std::wstring_view::npos) {
            // A mismatch after a star gives it one more character and retries the pattern behind
            // it.
            p = star + 1;
            t = ++mark;
        } else {
            // With no star before the mismatch there is nothing to widen.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // The text is used up, so only stars may be left in the pattern: "ab*" matches "ab", "ab?"
    // does not.
    return p == pattern.size();
}

// Commands that raise events on the view call this first. The exception reaches the test as an
// "error" answer, so a command sent too early or after closing fails visibly.
WebView* live_view() {
    State& s = state();
    if (!s.webview || s.closed || !s.ready)
        throw std::runtime_error("no web view: the host has none ready");
    return s.webview;
}

// True when a single filter accepts the request on all three counts: who asked, the resource
// context and the address pattern.
bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
              const std::string& from, UINT32 kind) {
    return std::any_of(state().filters.begin(), state().filters.end(), [&](const Filter& f) {
        // A filter with source kinds tests the request's bit in its mask. One without them goes by
        // the name instead, because "top" and "frame" share the document kind and the bit could
        // not tell them apart.
        const bool seen = f.source_kinds ? (*f.source_kinds & kind) != 0 : from == "top";
        return seen &&
               (f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
               wildcard(f.uri, uri);
    });
}

// The stand-in has no network: a web document loads only when the host's filter answers it.
bool served_by_host(WebView* view, const std::wstring& uri) {
    // Addresses that are not http or https, such as data: ones, count as loaded without asking the
    // host.
    if (!uri.starts_with(L"https://") && !uri.starts_with(L"http://")) return true;
    // Without a matching filter no event is raised, and the navigation ends as a failed load.
    if (!filtered(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "top",
                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT))
        return false;
    auto* args = make_web_resource_requested();
    args->context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    args->request->uri = uri;
    args->request->method = L"GET";
    raise<ICoreWebView2WebResourceRequestedEventHandler>(
        view, "WebResourceRequested", view_interface(view),
        as<ICoreWebView2WebResourceRequestedEventArgs>(args));
    // Running the handlers is not enough: the document counts as served only if one of them set a
    // response.
    const bool answered = args->response != nullptr;
    if (answered)
        state().documents.push_back(
            {{"uri", utf8(uri)}, {"response", read_response(args->response)}});
    // Comes last, since the response is read through args above.
    release(args);
    return answered;
}

// Plays one resource request from the page. The answer says either that no filter matched, or what
// response the host gave (null for none), or that the host deferred; in the last case the response
// shows up in the state's responses later.
json request(const json& command) {
    WebView* view = live_view();
    const std::wstring uri = wide(command.at("uri").get<std::string>());
    const auto context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
        command.value("context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)));
    // Who asked: the top document, a frame, or a worker. The older filter call sees only the top
    // document's requests.
    static const std::map<std::string, UINT32> sources = {
        {"top", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT},
        {"frame", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT},
        {"shared_worker", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER},
        {"service_worker", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER}};
    const std::string from = command.value("from", "top");
    const auto source = sources.find(from);
    if (source == sources.end()) throw std::runtime_error("unknown request source " + from);
    // The host's handlers are not called for a request its filters do not cover.
    if (!filtered(uri, context, from, source->second)) return {{"filtered", false}};
    auto* args = make_web_resource_requested();
    args->context = context;
    args->request->uri = uri;
    args->request->method = wide(command.value("method", "GET"));
    raise<ICoreWebView2WebResourceRequestedEventHandler>(
        view, "WebResourceRequested", view_interface(view),
        as<ICoreWebView2WebResourceRequestedEventArgs>(args));
    // Shared, because the closure below can run after this function has returned, when a local
    // variable would be gone.
    auto answer = std::make_shared<json>();
    // go_on tells whether the closure has already run; if not, *answer is still empty and must not
    // be returned. The closure releases args because only it knows when the host is done with
    // them.
    const bool now = args->go_on([args, uri, answer] {
        json done = {{"filtered", true},
                     {"response", args->response ? read_response(args->response) : json(nullptr)}};
        state().responses.push_back({{"uri", utf8(uri)}, {"response", done["response"]}});
        *answer = done;
        release(args);
    });
    if (!now) return {{"filtered", true}, {"deferred", true}};
    return *answer;
}

// Plays the page posting a message, either as a string ("text") or as any JSON value ("json").
json message(const json& command) {
    WebView* view = live_view();
    const auto& settings = state().settings;
    // A setting the host never touched is absent and counts as enabled.
    if (settings.contains("IsWebMessageEnabled") && !settings["IsWebMessageEnabled"].get<bool>())
        return {{"delivered", false}};
    auto* args = make_web_message();
    args->source = wide(command.at("source").get<std::string>());
    if (command.contains("text")) {
        const std::string text = command["text"].get<std::string>();
        args->text = wide(text);
        // A string message is available in both forms: hi is hi as text and "hi", with its quotes,
        // as JSON. In the other branch only the JSON form is filled in.
        args->json = wide(json(text).dump());
    } else {
        args->json = wide(command.at("json").dump());
    }
    raise<ICoreWebView2WebMessageReceivedEventHandler>(
        view, "WebMessageReceived", view_interface(view),
        as<ICoreWebView2WebMessageReceivedEventArgs>(args));
    release(args);
    return json::object();
}

// Plays the page asking for a window. As in request, the closure may run later, and a deferred
// outcome is found in the state's new_windows.
json new_window(const json& command) {
    WebView* view = live_view();
    auto* args = make_new_window();
    args->uri = wide(command.at("uri").get<std::string>());
    args->user = command.value("user", true);
    raise<ICoreWebView2NewWindowRequestedEventHandler>(
        view, "NewWindowRequested", view_interface(view),
        as<ICoreWebView2NewWindowRequestedEventArgs>(args));
    auto answer = std::make_shared<json>();
    const bool now = args->go_on([args, answer] {
        const bool set = args->new_window != nullptr;
        // The engine would open its own window only when the host neither marked the event handled
        // nor supplied a view.
        json done = {{"handled", args->handled},
                     {"new_window_set", set},
                     {"window_opened", !args->handled && !set}};
        // The record gets the address as well; the answer leaves it out because the caller sent
        // it.
        json record = done;
        record["uri"] = utf8(args->uri);
        state().new_windows.push_back(record);
        *answer = done;
        release(args);
    });
    if (!now) return {{"deferred", true}};
    return *answer;
}

// Replaces an existing file. Returns false when the file cannot be opened, for example because its
// folder is missing, and when fewer bytes were written than asked.
bool write_file(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    CloseHandle(file);
    return ok;
}

// Plays a whole download: the host is asked first, then the content from the command is written to
// the path it settled on. The outcome is "completed", "cancelled" by the event's arguments, or
// "interrupted" by the operation or a failed write.
json download(const json& command) {
    WebView* view = live_view();
    auto* op = make_download_operation();
    op->uri = wide(command.at("uri").get<std::string>());
    op->mime = wide(command.value("mime", "application/octet-stream"));
    const std::string content = command.value("content", "");
    op->total = static_cast<INT64>(content.size());
    op->path = wide(command.at("suggested_path").get<std::string>());
    auto* args = make_download_starting();
    args->operation = op;
    // Starts as the suggested path; a handler may change it before the closure reads it.
    args->path = op->path;
    raise<ICoreWebView2DownloadStartingEventHandler>(
        view, "DownloadStarting", view_interface(view),
        as<ICoreWebView2DownloadStartingEventArgs>(args));
    auto answer = std::make_shared<json>();
    // content is copied into the closure, which may outlive the command when the host defers.
    const bool now = args->go_on([args, content, answer] {
        DownloadOperation* d = args->operation;
        const char* outcome = "completed";
        // Tested before the operation's own state, so a cancel through the arguments is reported
        // as "cancelled" even if the operation was stopped too.
        if (args->cancel) {
            outcome = "cancelled";
            d->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
            d->reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
        } else if (d->state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
            outcome = "interrupted";  // the host cancelled the operation itself
        } else {
            // The operation takes over the host's final path only here, just before the file is
            // written there.
            d->path = args->path;
            if (write_file(d->path, content)) {
                // The received count moves only after a full write; after a failed one it is left
                // as it was.
                d->received = d->total;
                d->state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
            } else {
                outcome = "interrupted";
                d->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
                d->reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
            }
            // The closure runs in a later message, after args has been released, so the operation
            // needs a reference of its own until StateChanged has been raised.
            add_ref(d);
            post([d] {
                raise<ICoreWebView2StateChangedEventHandler>(d, "StateChanged",
                                                             as<ICoreWebView2DownloadOperation>(d),
                                                             static_cast<IUnknown*>(nullptr));
                release(d);
            });
        }
        const std::string path = utf8(args->path);
        state().downloads.push_back({{"uri", utf8(d->uri)},
                                     {"path", path},
                                     {"state", outcome},
                                     {"handled", args->handled}});
        *answer = {{"cancelled", args->cancel},
                   {"path", path},
                   {"handled", args->handled},
                   {"state", outcome}};
        release(args);
    });
    if (!now) return {{"deferred", true}};
    return *answer;
}

// Plays a right click: builds the engine's items, lets the host change them, then picks the one
// named by "select" if there is one.
json context_menu(const json& command) {
    WebView* view = live_view();
    static const std::map<std::string, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND> kinds = {
        {"command", COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND},
        {"check_box", COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_CHECK_BOX},
        {"radio", COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_RADIO},
        {"separator", COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR},
        {"submenu", COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU}};
    auto* args = make_context_menu();
    args->items = make_context_menu_items();
    // Command ids follow the order of the items in the command, starting at 1.
    INT32 id = 1;
    for (const json& entry : command.at("items")) {
        auto* item = make_context_menu_item();
        item->name = wide(entry.at("name").get<std::string>());
        item->label = wide(entry.value("label", ""));
        const auto kind = kinds.find(entry.value("kind", "command"));
        if (kind == kinds.end()) throw std::runtime_error("unknown menu item kind");
        item->kind = kind->second;
        item->command_id = id++;
        args->items->items.push_back(item);
    }
    raise<ICoreWebView2ContextMenuRequestedEventHandler>(
        view, "ContextMenuRequested", view_interface(view),
        as<ICoreWebView2ContextMenuRequestedEventArgs>(args));
    auto answer = std::make_shared<json>();
    // Empty when the command selects nothing; the closure then picks no item.
    const std::string chosen = command.value("select", "");
    const bool now = args->go_on([args, answer, chosen] {
        // Collected after the handlers have run, so the lists show the items the host added,
        // removed or moved.
        json names = json::array();
        json labels = json::array();
        ContextMenuItem* picked = nullptr;
        for (ContextMenuItem* item : args->items->items) {
            const std::string name = utf8(item->name), label = utf8(item->label);
            names.push_back(name);
            labels.push_back(label);
            // The first match wins. An engine item is found by its name only, a custom one by its
            // label too: "Copy link" picks a custom item with that label but not an engine item
            // that merely shows it.
            if (!picked && !chosen.empty() && (chosen == name || (item->custom && chosen == label)))
                picked = item;
        }
        *answer = {{"handled", args->handled},
                   {"items", names},
                   {"labels", labels},
                   {"selected", args->selected}};
        // The user picks from the engine's menu only when the host did not show its own; a custom
        // item then hears of it once the menu has closed.
        if (picked && !args->handled && picked->enabled) {
            (*answer)["chosen"] = chosen;
            // Picking an engine item only sets "chosen" in the answer; no event follows.
            if (picked->custom) {
                // Keeps the item alive until the posted event has run, since args is released
                // before that.
                add_ref(picked);
                post([picked] {
                    raise<ICoreWebView2CustomItemSelectedEventHandler>(
                        picked, "CustomItemSelected", as<ICoreWebView2ContextMenuItem>(picked),
                        static_cast<IUnknown*>(nullptr));
                    release(picked);
                });
            }
        }
        // Recorded after the pick, so the state's entry has "chosen" whenever the answer does.
        state().context_menus.push_back(*answer);
        release(args);
    });
    if (!now) return {{"deferred", true}};
    return *answer;
}

json title(const json& command) {
    WebView* view = live_view();
    // Set before the event, whose arguments are null: a handler has to read the title from the
    // view and must find the new one.
    state().title = command.at("title").get<std::string>();
    raise<ICoreWebView2DocumentTitleChangedEventHandler>(
        view, "DocumentTitleChanged", view_interface(view), static_cast<IUnknown*>(nullptr));
    return json::object();
}

// Raises the failure as often as "times" says, once by default. If the browser process was the one
// to exit, the view is then ended as well.
json process_failed(const json& command) {
    WebView* view = live_view();
    static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds = {
        {"browser_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
        {"render_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"render_process_unresponsive",
         COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"frame_render_process_exited",
         COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        {"gpu_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED}};
    const auto kind = kinds.find(command.value("kind", "render_process_exited"));
    if (kind == kinds.end()) throw std::runtime_error("unknown process failure kind");
    // A busy page is reported again every few seconds while it stays busy.
    const int times = command.value("times", 1);
    // Checked before each round because a handler may close the view. The old pointer is only
    // compared until the view is known to be the current one.
    for (int i = 0; i < times && state().webview == view && !state().closed; ++i) {
        auto* args = make_process_failed();
        args->kind = kind->second;
        raise<ICoreWebView2ProcessFailedEventHandler>(
            view, "ProcessFailed", view_interface(view),
            as<ICoreWebView2ProcessFailedEventArgs>(args));
        release(args);
    }
    // Without its browser process the view is gone: every later call on it fails.
    if (kind->second == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
        state().webview == view)
        end_view();
    return json::object();
}

// The version changes only when the command names it, and null unsets it. The other values return
// to their defaults when left out: a configure with just "message_limit" also puts both results
// back to S_OK.
json configure(const json& command) {
    State& s = state();
    if (command.contains("browser_version"))
        s.browser_version =
            command["browser_version"].is_null()
                ? std::nullopt
                : std::optional<std::string>(command["browser_version"].get<std::string>());
    s.environment_result = command.value("environment_result", static_cast<HRESULT>(S_OK));
    s.controller_result = command.value("controller_result", static_cast<HRESULT>(S_OK));
    s.message_limit = command.value("message_limit", std::size_t{1} << 20);
    return json::object();
}

}  // namespace

// Raises the starting event at once and returns whether the host cancelled; loading and completion
// follow in a posted closure, after the caller has its answer. The state's webview must be set,
// which the navigate command ensures through live_view.
bool start_navigation(const std::wstring& uri, bool user, bool redirect, bool frame) {
    State& s = state();
    WebView* view = s.webview;
    // Handlers may close the view, so it is held until the frame branch or the end of the closure
    // releases it.
    add_ref(view);
    auto* args = make_navigation_starting();
    args->uri = uri;
    args->user = user;
    args->redirect = redirect;
    // The same id goes into ContentLoading and NavigationCompleted, so the host can match them to
    // this start.
    args->id = s.next_navigation_id++;
    raise<ICoreWebView2NavigationStartingEventHandler>(
        view, frame ? "FrameNavigationStarting" : "NavigationStarting", view_interface(view),
        as<ICoreWebView2NavigationStartingEventArgs>(args));
    // Copied out because args is released before the values are used.
    const bool cancelled = args->cancel;
    const UINT64 id = args->id;
    release(args);
    // A frame's navigation ends with this event: the view's source stays the same and no
    // completion is raised.
    if (frame) {
        release(view);
        return cancelled;
    }
    post([view, id, cancelled, uri] {
        // The host may have closed or replaced the view between the post and now.
        const bool live = state().webview == view && !state().closed;
        // The order matters: served_by_host comes last, so a cancelled navigation or a closed view
        // raises no resource request.
        const bool loaded = !cancelled && live && served_by_host(view, uri);
        // The committed document's events come first, in the engine's order; the view's Source
        // is the new address only from here on.
        if (loaded) {
            // An empty data document is reported as the blank page; other addresses are kept as
            // given.
            state().source = uri == L"data:text/html," ? "about:blank" : utf8(uri);
            auto* source = make_source_changed();
            raise<ICoreWebView2SourceChangedEventHandler>(
                view, "SourceChanged", view_interface(view),
                as<ICoreWebView2SourceChangedEventArgs>(source));
            release(source);
            auto* loading = make_content_loading();
            loading->id = id;
            raise<ICoreWebView2ContentLoadingEventHandler>(
                view, "ContentLoading", view_interface(view),
                as<ICoreWebView2ContentLoadingEventArgs>(loading));
            release(loading);
            raise<ICoreWebView2HistoryChangedEventHandler>(
                view, "HistoryChanged", view_interface(view), static_cast<IUnknown*>(nullptr));
        }
        // Completion is raised for failed and cancelled navigations too, as the one event that
        // ends them all.
        auto* done = make_navigation_completed();
        done->id = id;
        done->success = loaded;
        // Cancellation is tested first. An https address that no filter answers has loaded false
        // and gets the name resolution error, as if there were no network.
        done->status = cancelled ? COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
                       : loaded  ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                 : COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
        // Recorded before the event, so a state read from inside a handler already includes this
        // navigation.
        state().completed_navigations.push_back({{"uri", utf8(uri)}, {"success", loaded}});
        raise<ICoreWebView2NavigationCompletedEventHandler>(
            view, "NavigationCompleted", view_interface(view),
            as<ICoreWebView2NavigationCompletedEventArgs>(done));
        release(done);
        release(view);
    });
    return cancelled;
}

// Picks the command by its "do" member. A missing or unknown name throws, and standin_play turns
// that into an "error" answer. configure, state and reset work without a view; the others need a
// live one.
json handle_command(const json& command) {
    const std::string what = command.at("do").get<std::string>();
    if (what == "configure") return configure(command);
    if (what == "state") return snapshot();
    if (what == "reset") {
        // A fresh configuration and record; the host's live objects stay as they are.
        State& s = state();
        // Starts from the defaults and carries over what describes living things: without window
        // and ui_thread, post would have no target and guard would refuse the host's calls. The
        // rest, including the configuration, the recorded scripts and the filters, is forgotten.
        State fresh;
        fresh.controller = s.controller;
        fresh.webview = s.webview;
        fresh.ui_thread = s.ui_thread;
        fresh.window = s.window;
        fresh.closed = s.closed;
        fresh.ready = s.ready;
        s = std::move(fresh);
        return json::object();
    }
    if (what == "request") return request(command);
    if (what == "navigate") {
        // Called only for its exception, as start_navigation does not check for a view itself.
        live_view();
        return {{"cancelled",
                 start_navigation(wide(command.at("uri").get<std::string>()),
                                  command.value("user", true), command.value("redirect", false),
                                  command.value("frame", false))}};
    }
    if (what == "message") return message(command);
    if (what == "new_window") return new_window(command);
    if (what == "download") return download(command);
    if (what == "context_menu") return context_menu(command);
    if (what == "title") return title(command);
    if (what == "process_failed") return process_failed(command);
    throw std::runtime_error("unknown command: " + what);
}

}  // namespace standin
