/*
 * Implements the COM objects of a simulated WebView2 (settings, web view, controller, controller
 * options, responses and environment) as hand-filled C vtables over one shared state(). A host
 * starts from the environment, whose create calls post the work that builds a controller, its view
 * and its settings. Most calls only record what the host asked for or read it back, so a test can
 * inspect it; navigation and completion callbacks go through post and run from there. Closing
 * empties the handler lists and sets the closed flag that posted navigations check before they
 * start.
 */
#include "view.hpp"

#include "args.hpp"

namespace standin {

namespace {

bool looks_like_uri(std::wstring_view uri) {
    const auto colon = uri.find(L':');
    if (colon == 0 || colon == std::wstring_view::npos) return false;
    return std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](wchar_t c) {
                           return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                                  (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
                       });
}

// ---- Settings: every value the host sets is recorded under its name without put_.

template <Name Setting, bool Default, typename Self>
HRESULT STDMETHODCALLTYPE get_bool(Self* p, BOOL* value) {
    // Self is never spelled out in this file: assigning the address of the template to a vtable
    // slot deduces it from the slot's own this-pointer type. The same holds for the other method
    // templates here.
    if (HRESULT hr = guard(p, Setting.text); FAILED(hr)) return hr;
    if (!value) return E_POINTER;
    // Because settings is const here, operator[] must not be used on a missing key, so contains
    // comes first. Reading a default stores nothing, which keeps the recorded settings limited to
    // what the host really set.
    const auto& settings = state().settings;
    *value =
        settings.contains(Setting.text) ? settings[Setting.text].template get<bool>() : Default;
    return S_OK;
}
template <Name Setting, bool Default, typename Self>
HRESULT STDMETHODCALLTYPE put_bool(Self* p, BOOL value) {
    if (HRESULT hr = guard(p, Setting.text); FAILED(hr)) return hr;
    // The comparison stores a JSON boolean rather than a number. A BOOL of 2 becomes true, and the
    // get<bool> in get_bool would throw on a stored number.
    state().settings[Setting.text] = value != FALSE;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_user_agent(Self* p, LPWSTR* value) {
    if (HRESULT hr = guard(p, "get_UserAgent"); FAILED(hr)) return hr;
    const auto& settings = state().settings;
    // Presence of the key decides, not its content, so whatever string the host stored wins over
    // the built-in one below.
    if (settings.contains("UserAgent"))
        return hand_out(wide(settings["UserAgent"].template get<std::string>()), value);
    return hand_out(
        L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
        L"Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0",
        value);
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_user_agent(Self* p, LPCWSTR value) {
    if (HRESULT hr = guard(p, "put_UserAgent"); FAILED(hr)) return hr;
    // A null input string is E_INVALIDARG, while a null out pointer elsewhere is E_POINTER. The
    // check must precede utf8, which needs a string to convert.
    if (!value) return E_INVALIDARG;
    state().settings["UserAgent"] = utf8(value);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_pdf_items(Self* p, COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) {
    if (HRESULT hr = guard(p, "get_HiddenPdfToolbarItems"); FAILED(hr)) return hr;
    if (!value) return E_POINTER;
    // The flags live in the JSON as a plain int, and are cast back to the enum here. With nothing
    // recorded the answer is 0, meaning no toolbar item is hidden.
    const auto& settings = state().settings;
    *value = static_cast<COREWEBVIEW2_PDF_TOOLBAR_ITEMS>(
        settings.contains("HiddenPdfToolbarItems")
            ? settings["HiddenPdfToolbarItems"].template get<int>()
            : 0);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_pdf_items(Self* p, COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) {
    if (HRESULT hr = guard(p, "put_HiddenPdfToolbarItems"); FAILED(hr)) return hr;
    state().settings["HiddenPdfToolbarItems"] = static_cast<int>(value);
    return S_OK;
}

// One token yields both slot names and the key text, so getter, setter and recorded name cannot
// drift apart. For example, (v, IsZoomControlEnabled, true) sets v.get_IsZoomControlEnabled to
// &get_bool<"IsZoomControlEnabled", true> and the put_ slot to its partner. The last line has no
// semicolon because the use supplies it.
#define STANDIN_BOOL_SETTING(vtbl, name, fallback) \
    vtbl.get_##name = &get_bool<#name, fallback>;  \
    vtbl.put_##name = &put_bool<#name, fallback>

// The table starts as the result of stub_vtbl and the assignments then replace single slots, so a
// slot not named below keeps its stub. The third macro argument is what a getter reports until the
// host sets a value; only password autosave and non-client region support start out false.
const ICoreWebView2Settings9Vtbl settings_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2Settings9", ICoreWebView2Settings9Vtbl>();
    STANDIN_BOOL_SETTING(v, IsScriptEnabled, true);
    STANDIN_BOOL_SETTING(v, IsWebMessageEnabled, true);
    STANDIN_BOOL_SETTING(v, AreDefaultScriptDialogsEnabled, true);
    STANDIN_BOOL_SETTING(v, IsStatusBarEnabled, true);
    STANDIN_BOOL_SETTING(v, AreDevToolsEnabled, true);
    STANDIN_BOOL_SETTING(v, AreDefaultContextMenusEnabled, true);
    STANDIN_BOOL_SETTING(v, AreHostObjectsAllowed, true);
    STANDIN_BOOL_SETTING(v, IsZoomControlEnabled, true);
    STANDIN_BOOL_SETTING(v, IsBuiltInErrorPageEnabled, true);
    v.get_UserAgent = &get_user_agent;
    v.put_UserAgent = &put_user_agent;
    STANDIN_BOOL_SETTING(v, AreBrowserAcceleratorKeysEnabled, true);
    STANDIN_BOOL_SETTING(v, IsPasswordAutosaveEnabled, false);
    STANDIN_BOOL_SETTING(v, IsGeneralAutofillEnabled, true);
    STANDIN_BOOL_SETTING(v, IsPinchZoomEnabled, true);
    STANDIN_BOOL_SETTING(v, IsSwipeNavigationEnabled, true);
    v.get_HiddenPdfToolbarItems = &get_pdf_items;
    v.put_HiddenPdfToolbarItems = &put_pdf_items;
    STANDIN_BOOL_SETTING(v, IsReputationCheckingRequired, true);
    STANDIN_BOOL_SETTING(v, IsNonClientRegionSupportEnabled, false);
    return v;
}();
// Each settings interface extends the one before it, so the newest table begins with the slots of
// the older ones and one object can answer to all of these IDs. The nullptr ends the list and must
// stay last.
const IID* const settings_iids[] = {&IID_IUnknown,
                                    &IID_ICoreWebView2Settings,
                                    &IID_ICoreWebView2Settings2,
                                    &IID_ICoreWebView2Settings3,
                                    &IID_ICoreWebView2Settings4,
                                    &IID_ICoreWebView2Settings5,
                                    &IID_ICoreWebView2Settings6,
                                    &IID_ICoreWebView2Settings7,
                                    &IID_ICoreWebView2Settings8,
                                    &IID_ICoreWebView2Settings9,
                                    nullptr};

// ---- The web view.

template <typename Self>
HRESULT STDMETHODCALLTYPE get_settings(Self* p, ICoreWebView2Settings** out) {
    if (HRESULT hr = guard(p, "get_Settings"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    // The same Settings object is handed out on each call. The view keeps its own reference, and
    // the add_ref gives the caller one that the caller has to release.
    Settings* settings = self<WebView>(p)->settings;
    add_ref(settings);
    *out = as<ICoreWebView2Settings>(settings);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_source(Self* p, LPWSTR* out) {
    if (HRESULT hr = guard(p, "get_Source"); FAILED(hr)) return hr;
    return hand_out(wide(state().source), out);
}
template <typename Self>
HRESULT STDMETHODCALLTYPE navigate(Self* p, LPCWSTR uri) {
    if (HRESULT hr = guard(p, "Navigate"); FAILED(hr)) return hr;
    // Bad input is refused before anything is recorded, so navigations holds only requests that
    // were accepted.
    if (!uri || !looks_like_uri(uri)) return E_INVALIDARG;
    state().navigations.push_back(utf8(uri));
    // The posted work needs its own copy, since the caller's buffer may be gone by the time it
    // runs.
    std::wstring target = uri;
    post([target] {
        // The view may have been closed or destroyed between the call and this moment, so both
        // conditions are tested here and not at the call. The request stays in navigations even
        // when it is then dropped.
        if (state().webview && !state().closed) start_navigation(target, false, false, false);
    });
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE navigate_to_string(Self* p, LPCWSTR html) {
    if (HRESULT hr = guard(p, "NavigateToString"); FAILED(hr)) return hr;
    if (!html) return E_INVALIDARG;
    // A document from a string is recorded by its mark; its text goes to "strings".
    state().navigations.push_back("data:text/html,");
    // The pushes to navigations and strings happen together, so the n-th recorded mark made by
    // this method belongs to the n-th entry of strings.
    state().strings.push_back(utf8(html));
    post([] {
        if (state().webview && !state().closed)
            start_navigation(L"data:text/html,", false, false, false);
    });
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE stop(Self* p) {
    if (HRESULT hr = guard(p, "Stop"); FAILED(hr)) return hr;
    // Only a counter moves; work already posted by navigate or reload is not withdrawn.
    ++state().stops;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE reload(Self* p) {
    if (HRESULT hr = guard(p, "Reload"); FAILED(hr)) return hr;
    ++state().reloads;
    // The target is read at the call, not inside the posted work, so a source that changes in
    // between does not affect this reload. A reload shows up in reloads and not in navigations.
    std::wstring target = wide(state().source);
    post([target] {
        if (state().webview && !state().closed) start_navigation(target, false, false, false);
    });
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE
add_script(Self* p, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (HRESULT hr = guard(p, "AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    if (!script) return E_INVALIDARG;
    State& s = state();
    // IDs are decimal texts of a growing counter. Removing a script does not lower it, so with the
    // counter at 5 the next two scripts get "5" and "6" even if "5" was removed in between.
    const std::string id = std::to_string(s.next_script_id++);
    s.scripts.emplace_back(id, utf8(script));
    // The handler is optional: without one the script is still kept, but the caller is not told
    // its ID.
    if (handler) {
        // This reference keeps the handler alive until the posted work has called it, and the
        // release there pairs with it. Dropping either one would leave a dangling pointer or a
        // leak.
        add_ref(unknown(handler));
        post([handler, id] {
            // The wide text must outlive the Invoke call, as the handler is given only a pointer
            // into it. Unlike navigation, this callback does not check whether the view has
            // closed.
            const std::wstring text = wide(id);
            handler->lpVtbl->Invoke(handler, S_OK, text.c_str());
            release(unknown(handler));
        });
    }
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE remove_script(Self* p, LPCWSTR id) {
    if (HRESULT hr = guard(p, "RemoveScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    if (!id) return E_INVALIDARG;
    auto& scripts = state().scripts;
    const std::string key = utf8(id);
    // An ID that matches nothing is no error: nothing is erased and the call still succeeds.
    std::erase_if(scripts, [&](const auto& entry) { return entry.first == key; });
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE execute_script(Self* p, LPCWSTR script,
                                         ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (HRESULT hr = guard(p, "ExecuteScript"); FAILED(hr)) return hr;
    if (!script) return E_INVALIDARG;
    // The script is recorded, not run. That is why the callback below reports success with the
    // JSON text null whatever the script says.
    state().executed.push_back(utf8(script));
    if (handler) {
        // Held across the post and released after the call, as in add_script.
        add_ref(unknown(handler));
        post([handler] {
            handler->lpVtbl->Invoke(handler, S_OK, L"null");
            release(unknown(handler));
        });
    }
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE post_json(Self* p, LPCWSTR json) {
    if (HRESULT hr = guard(p, "PostWebMessageAsJson"); FAILED(hr)) return hr;
    // The limit counts wchar_t units, not UTF-8 bytes, and is inclusive: with a limit of 10, ten
    // units pass and eleven are refused. The length is tested before the conversion and the parse,
    // so an oversized message costs neither.
    if (!json || wcslen(json) > state().message_limit) return E_INVALIDARG;
    const std::string text = utf8(json);
    // accept only validates and does not throw on malformed text. What gets stored is the text as
    // sent, with its spacing and key order, not a re-serialised form.
    if (!nlohmann::json::accept(text)) return E_INVALIDARG;
    state().posted_json.push_back(text);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE post_string(Self* p, LPCWSTR text) {
    if (HRESULT hr = guard(p, "PostWebMessageAsString"); FAILED(hr)) return hr;
    // Same length rule as post_json, but any text is allowed, and it goes into its own list so
    // that tests can tell strings from JSON messages.
    if (!text || wcslen(text) > state().message_limit) return E_INVALIDARG;
    state().posted.push_back(utf8(text));
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE add_filter(Self* p, LPCWSTR uri,
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (HRESULT hr = guard(p, "AddWebResourceRequestedFilter"); FAILED(hr)) return hr;
    // The context is valid from ALL to OTHER, both included; a number cast to the enum from
    // outside that range is refused.
    if (!uri || context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
        context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER)
        return E_INVALIDARG;
    // The empty optional records that no source kinds were given, which differs from any value
    // add_filter_with_kinds can store. Equal filters are not merged; each call adds an entry.
    state().filters.push_back({uri, context, std::nullopt});
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE
add_filter_with_kinds(Self* p, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
    if (HRESULT hr = guard(p, "AddWebResourceRequestedFilterWithRequestSourceKinds"); FAILED(hr))
        return hr;
    // A mask of NONE would match no request source, so it is refused along with a null URI and an
    // out-of-range context.
    if (!uri || kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE ||
        context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
        context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER)
        return E_INVALIDARG;
    state().filters.push_back({uri, context, static_cast<UINT32>(kinds)});
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE remove_filter(Self* p, LPCWSTR uri,
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (HRESULT hr = guard(p, "RemoveWebResourceRequestedFilter"); FAILED(hr)) return hr;
    if (!uri) return E_INVALIDARG;
    // Matching uses URI and context only, so the oldest entry with that pair goes, whatever source
    // kinds it was added with. The method returns straight after erase because erase invalidates
    // the loop's iterator.
    auto& filters = state().filters;
    // One added twice is removed once per call; one never added is the caller's mistake.
    for (auto it = filters.begin(); it != filters.end(); ++it)
        if (it->uri == uri && it->context == context) {
            filters.erase(it);
            return S_OK;
        }
    return E_INVALIDARG;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_false(Self* p, BOOL* out) {
    // One body serves three getters (CanGoBack, CanGoForward and ContainsFullScreenElement), so
    // guard gets the general name "get" and cannot tell them apart.
    if (HRESULT hr = guard(p, "get"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_process_id(Self* p, UINT32* out) {
    // The ID reported is that of the process this code runs in.
    if (HRESULT hr = guard(p, "get_BrowserProcessId"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = GetCurrentProcessId();
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_title(Self* p, LPWSTR* out) {
    if (HRESULT hr = guard(p, "get_DocumentTitle"); FAILED(hr)) return hr;
    return hand_out(wide(state().title), out);
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_environment(Self* p, ICoreWebView2Environment** out) {
    if (HRESULT hr = guard(p, "get_Environment"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    // The view holds a reference to its environment from make_view until its destroy, so the
    // pointer stays valid here; the caller receives a further reference of its own.
    Environment* environment = self<WebView>(p)->environment;
    add_ref(environment);
    *out = as<ICoreWebView2Environment>(environment);
    return S_OK;
}

// Adder and remover take their event name from the same token, so a handler is added and removed
// under one name. The use supplies the final semicolon, as with STANDIN_BOOL_SETTING.
#define STANDIN_EVENT(vtbl, name)        \
    vtbl.add_##name = &add_event<#name>; \
    vtbl.remove_##name = &remove_event<#name>

// To support another method or event, assign its slot here; otherwise the stub stays in place.
// Handlers for these events sit in the view's own events, apart from those of the controller, and
// handler_counts brings the two together.
const ICoreWebView2_22Vtbl webview_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2_22", ICoreWebView2_22Vtbl>();
    v.AddWebResourceRequestedFilterWithRequestSourceKinds = &add_filter_with_kinds;
    v.get_Settings = &get_settings;
    v.get_Source = &get_source;
    v.Navigate = &navigate;
    v.NavigateToString = &navigate_to_string;
    v.Stop = &stop;
    v.Reload = &reload;
    v.AddScriptToExecuteOnDocumentCreated = &add_script;
    v.RemoveScriptToExecuteOnDocumentCreated = &remove_script;
    v.ExecuteScript = &execute_script;
    v.PostWebMessageAsJson = &post_json;
    v.PostWebMessageAsString = &post_string;
    v.AddWebResourceRequestedFilter = &add_filter;
    v.RemoveWebResourceRequestedFilter = &remove_filter;
    v.get_CanGoBack = &get_false;
    v.get_CanGoForward = &get_false;
    v.get_ContainsFullScreenElement = &get_false;
    v.get_BrowserProcessId = &get_process_id;
    v.get_DocumentTitle = &get_title;
    v.get_Environment = &get_environment;
    STANDIN_EVENT(v, NavigationStarting);
    STANDIN_EVENT(v, ContentLoading);
    STANDIN_EVENT(v, SourceChanged);
    STANDIN_EVENT(v, HistoryChanged);
    STANDIN_EVENT(v, NavigationCompleted);
    STANDIN_EVENT(v, FrameNavigationStarting);
    STANDIN_EVENT(v, FrameNavigationCompleted);
    STANDIN_EVENT(v, ScriptDialogOpening);
    STANDIN_EVENT(v, PermissionRequested);
    STANDIN_EVENT(v, ProcessFailed);
    STANDIN_EVENT(v, WebMessageReceived);
    STANDIN_EVENT(v, NewWindowRequested);
    STANDIN_EVENT(v, DocumentTitleChanged);
    STANDIN_EVENT(v, ContainsFullScreenElementChanged);
    STANDIN_EVENT(v, WebResourceRequested);
    STANDIN_EVENT(v, WindowCloseRequested);
    STANDIN_EVENT(v, WebResourceResponseReceived);
    STANDIN_EVENT(v, DOMContentLoaded);
    STANDIN_EVENT(v, FrameCreated);
    STANDIN_EVENT(v, DownloadStarting);
    STANDIN_EVENT(v, ClientCertificateRequested);
    STANDIN_EVENT(v, IsMutedChanged);
    STANDIN_EVENT(v, IsDocumentPlayingAudioChanged);
    STANDIN_EVENT(v, IsDefaultDownloadDialogOpenChanged);
    STANDIN_EVENT(v, BasicAuthenticationRequested);
    STANDIN_EVENT(v, ContextMenuRequested);
    return v;
}();
// One object answers for the whole chain of versions, since each interface extends the one before.
// The list may not go beyond the version of webview_vtbl, or a caller would reach past the end of
// the table.
const IID* const webview_iids[] = {
    &IID_IUnknown,         &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,
    &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,
    &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11,
    &IID_ICoreWebView2_12, &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
    &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19,
    &IID_ICoreWebView2_20, &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, nullptr};

// ---- The controller.

void close_view() {
    // Shared by Close, by the controller's destroy and by end_view. It can run again without harm,
    // and the null checks cover a controller or view that is already gone. It releases neither
    // object: they live on until their references are dropped.
    State& s = state();
    s.closed = true;
    s.ready = false;
    // The engine lets go of every handler once the view is closed.
    if (s.controller) s.controller->events.clear();
    if (s.webview) s.webview->events.clear();
}

template <typename Self>
HRESULT STDMETHODCALLTYPE get_visible(Self* p, BOOL* out) {
    if (HRESULT hr = guard(p, "get_IsVisible"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = state().visible;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_visible(Self* p, BOOL value) {
    if (HRESULT hr = guard(p, "put_IsVisible"); FAILED(hr)) return hr;
    state().visible = value != FALSE;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_bounds(Self* p, RECT* out) {
    if (HRESULT hr = guard(p, "get_Bounds"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = state().bounds;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_bounds(Self* p, RECT value) {
    if (HRESULT hr = guard(p, "put_Bounds"); FAILED(hr)) return hr;
    state().bounds = value;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_zoom(Self* p, double* out) {
    if (HRESULT hr = guard(p, "get_ZoomFactor"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = state().zoom;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_zoom(Self* p, double value) {
    if (HRESULT hr = guard(p, "put_ZoomFactor"); FAILED(hr)) return hr;
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false, while a test
    // for value <= 0 would let it through. So 0, -1 and NaN fail and 0.5 is kept.
    if (!(value > 0)) return E_INVALIDARG;
    state().zoom = value;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE set_bounds_and_zoom(Self* p, RECT bounds, double zoom) {
    if (HRESULT hr = guard(p, "SetBoundsAndZoomFactor"); FAILED(hr)) return hr;
    // The zoom is checked before either value is written, so a refused call leaves the bounds
    // unchanged as well.
    if (!(zoom > 0)) return E_INVALIDARG;
    state().bounds = bounds;
    state().zoom = zoom;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE move_focus(Self* p, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (HRESULT hr = guard(p, "MoveFocus"); FAILED(hr)) return hr;
    // Indexed by the enum value: 0 programmatic, 1 next, 2 previous. The range test below keeps
    // the index inside these three entries, and the order must follow the enum.
    static const char* const names[] = {"programmatic", "next", "previous"};
    if (reason < 0 || reason > 2) return E_INVALIDARG;
    state().focus.push_back(names[reason]);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_parent(Self* p, HWND* out) {
    if (HRESULT hr = guard(p, "get_ParentWindow"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = state().parent_window;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_parent(Self* p, HWND value) {
    if (HRESULT hr = guard(p, "put_ParentWindow"); FAILED(hr)) return hr;
    state().parent_window = value;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE parent_moved(Self* p) {
    if (HRESULT hr = guard(p, "NotifyParentWindowPositionChanged"); FAILED(hr)) return hr;
    ++state().parent_moves;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE close(Self* p) {
    if (HRESULT hr = guard(p, "Close"); FAILED(hr)) return hr;
    State& s = state();
    // Taken before anything else, because close_view empties both handler lists and messages
    // dispatched below may add or remove handlers. It shows what the host had left registered when
    // it called Close.
    s.handlers_at_close = handler_counts();
    // The engine waits for its processes to let go of the view, pumping the thread's messages
    // meanwhile: whatever the host had queued runs in here.
    s.in_close = true;
    MSG message;
    // The loop ends when the queue is empty or after 100 messages, so a host that keeps posting to
    // itself cannot hold Close forever. The closed flag is not set by this method until the loop
    // is over, so a navigation posted earlier can still start in here.
    for (int turn = 0; turn < 100 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++turn) {
        // PM_REMOVE has taken the quit message off the queue, so it is posted again with the same
        // exit code for the host's own loop. Leaving the loop at once matters, as the next peek
        // would fetch it again.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    s.in_close = false;
    // Comes after the pumping, so that handlers are still registered while the queued messages
    // run.
    close_view();
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_webview(Self* p, ICoreWebView2** out) {
    if (HRESULT hr = guard(p, "get_CoreWebView2"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    // The controller owns one reference to the view and the caller gets another, so the view can
    // outlive the controller if the host keeps it.
    WebView* view = self<Controller>(p)->webview;
    add_ref(view);
    *out = view_interface(view);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_background(Self* p, COREWEBVIEW2_COLOR* out) {
    if (HRESULT hr = guard(p, "get_DefaultBackgroundColor"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = state().background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255});
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_background(Self* p, COREWEBVIEW2_COLOR value) {
    if (HRESULT hr = guard(p, "put_DefaultBackgroundColor"); FAILED(hr)) return hr;
    // Only opaque or fully transparent backgrounds are supported by the engine.
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;
    // Kept in an optional, so that a background never chosen stays distinct from an explicit
    // opaque white, though get_background reports both alike.
    state().background = value;
    return S_OK;
}

template <typename Self>
HRESULT STDMETHODCALLTYPE get_external_drop(Self* p, BOOL* out) {
    if (HRESULT hr = guard(p, "get_AllowExternalDrop"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    // The engine's own default: files dragged in from outside reach the page.
    *out = state().external_drop.value_or(true) ? TRUE : FALSE;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_external_drop(Self* p, BOOL value) {
    if (HRESULT hr = guard(p, "put_AllowExternalDrop"); FAILED(hr)) return hr;
    // Even a value equal to the default fills the optional, so a host that allowed drops
    // explicitly can be told from one that never asked.
    state().external_drop = value != FALSE;
    return S_OK;
}

const ICoreWebView2Controller4Vtbl controller_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2Controller4", ICoreWebView2Controller4Vtbl>();
    v.get_IsVisible = &get_visible;
    v.put_IsVisible = &put_visible;
    v.get_Bounds = &get_bounds;
    v.put_Bounds = &put_bounds;
    v.get_ZoomFactor = &get_zoom;
    v.put_ZoomFactor = &put_zoom;
    v.SetBoundsAndZoomFactor = &set_bounds_and_zoom;
    v.MoveFocus = &move_focus;
    v.get_ParentWindow = &get_parent;
    v.put_ParentWindow = &put_parent;
    v.NotifyParentWindowPositionChanged = &parent_moved;
    v.Close = &close;
    v.get_CoreWebView2 = &get_webview;
    v.get_DefaultBackgroundColor = &get_background;
    v.put_DefaultBackgroundColor = &put_background;
    v.get_AllowExternalDrop = &get_external_drop;
    v.put_AllowExternalDrop = &put_external_drop;
    STANDIN_EVENT(v, ZoomFactorChanged);
    STANDIN_EVENT(v, MoveFocusRequested);
    STANDIN_EVENT(v, GotFocus);
    STANDIN_EVENT(v, LostFocus);
    STANDIN_EVENT(v, AcceleratorKeyPressed);
    return v;
}();
// Same rule as the other lists: each version extends the one before, the table is of the newest
// version, and nullptr comes last.
const IID* const controller_iids[] = {&IID_IUnknown,
                                      &IID_ICoreWebView2Controller,
                                      &IID_ICoreWebView2Controller2,
                                      &IID_ICoreWebView2Controller3,
                                      &IID_ICoreWebView2Controller4,
                                      nullptr};

// Ownership runs one way: the controller owns the view, and the view owns its settings and a
// reference to the environment. The pointers in state() are plain observers without a reference,
// which is why both destroy functions must clear them. The caller receives the controller's
// initial reference and has to release it.
Controller* make_view(Environment* environment) {
    State& s = state();
    auto* settings = make<Settings>(&settings_vtbl, settings_iids);
    settings->ends_with_view = true;
    auto* view = make<WebView>(&webview_vtbl, webview_iids);
    view->ends_with_view = true;
    // The reference that came with make passes to the view, so there is no add_ref. The
    // environment belongs to someone else and therefore needs one.
    view->settings = settings;
    view->environment = environment;
    add_ref(environment);
    view->destroy = [](ComObject* o) {
        auto* v = static_cast<WebView*>(o);
        // Cleared only if it still points to this view: a newer view may have taken the place
        // while a host reference kept the old one alive.
        if (state().webview == v) state().webview = nullptr;
        v->events.clear();
        release(v->settings);
        release(v->environment);
        delete v;
    };
    auto* controller = make<Controller>(&controller_vtbl, controller_iids);
    controller->ends_with_view = true;
    controller->webview = view;
    controller->destroy = [](ComObject* o) {
        auto* c = static_cast<Controller*>(o);
        // A controller let go without Close closes its view, as the engine does.
        if (state().controller == c) {
            if (!state().closed) close_view();
            state().controller = nullptr;
        }
        c->events.clear();
        // Released last, because close_view above still uses the view, and this may be its final
        // reference.
        release(c->webview);
        delete c;
    };
    s.controller = controller;
    s.webview = view;
    // These lines start a fresh life for the shared state after an earlier view was closed. Posted
    // navigations need closed to be false, while ready waits until the host's completion handler
    // has returned. Recorded calls such as navigations are left as they are.
    s.closed = false;
    s.ready = false;
    // Gives get_source and reload an address to work with before the first navigation.
    s.source = "about:blank";
    s.title.clear();
    return controller;
}

// ---- The environment.

// The choices a view is made with; the background holds from its first frame.
struct ControllerOptions : ComObject {
    bool private_mode = false;
    std::wstring locale;
    // Empty means the host chose no background; make_controller then records null for it, and the
    // getters report opaque white.
    std::optional<COREWEBVIEW2_COLOR> background;
};

template <typename Self>
HRESULT STDMETHODCALLTYPE options_get_private(Self* p, BOOL* out) {
    // The options methods keep their values in the object itself and do not go through guard,
    // unlike those of the view and the controller.
    if (!out) return E_POINTER;
    *out = self<ControllerOptions>(p)->private_mode;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE options_put_private(Self* p, BOOL value) {
    self<ControllerOptions>(p)->private_mode = value != FALSE;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE options_get_background(Self* p, COREWEBVIEW2_COLOR* out) {
    if (!out) return E_POINTER;
    *out = self<ControllerOptions>(p)->background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255});
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE options_put_background(Self* p, COREWEBVIEW2_COLOR value) {
    // The same alpha rule as put_background, applied early, so make_controller can copy the value
    // without checking it again: 0 and 255 pass, 128 is refused.
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;
    self<ControllerOptions>(p)->background = value;
    return S_OK;
}
// The address of this table also serves as a type mark: create_controller_with_options compares
// against it to recognise options objects made here.
const ICoreWebView2ControllerOptions3Vtbl controller_options_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2ControllerOptions3", ICoreWebView2ControllerOptions3Vtbl>();
    v.get_IsInPrivateModeEnabled = &options_get_private;
    v.put_IsInPrivateModeEnabled = &options_put_private;
    v.get_DefaultBackgroundColor = &options_get_background;
    v.put_DefaultBackgroundColor = &options_put_background;
    return v;
}();
const IID* const controller_options_iids[] = {&IID_IUnknown, &IID_ICoreWebView2ControllerOptions,
                                              &IID_ICoreWebView2ControllerOptions2,
                                              &IID_ICoreWebView2ControllerOptions3, nullptr};

// Both creation calls end here, with options null for the plain one. Only a null handler fails at
// once; other failures reach the host through the handler, while this function returns S_OK.
HRESULT make_controller(Environment* environment, HWND parent, const ControllerOptions* options,
                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    state().loader_calls.push_back(options ? "CreateCoreWebView2ControllerWithOptions"
                                           : "CreateCoreWebView2Controller");
    state().parent_window = parent;
    nlohmann::json chosen = nullptr;
    std::optional<COREWEBVIEW2_COLOR> background;
    if (options) {
        // The options are copied now, since the host may change or release them before the posted
        // work runs. Without options, chosen stays JSON null, which tells a plain call from one
        // whose options were left at their defaults.
        background = options->background;
        // Both arms of the conditional are wrapped in nlohmann::json because they need a common
        // type. Options with private mode on and no background give {"private": true,
        // "background": null}.
        chosen = {{"private", options->private_mode},
                  {"background",
                   background ? nlohmann::json(hex_color(*background)) : nlohmann::json(nullptr)}};
    }
    // The posted work uses both objects later, so each gets a reference here that is released at
    // the end of that work, on the success path and on the failure path alike.
    add_ref(environment);
    add_ref(unknown(handler));
    post([environment, parent, handler, chosen, background] {
        State& s = state();
        s.created_with = chosen;
        // Assigned without a condition, so a plain creation also clears a background left over
        // from an earlier view.
        s.background = background;
        // A test can preset a failure in controller_result, and that takes precedence. The window
        // is checked only if the preset is a success, and at this point rather than at the call,
        // so a parent destroyed in the meantime is caught.
        HRESULT result = s.controller_result;
        if (SUCCEEDED(result) && !IsWindow(parent))
            result = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        if (FAILED(result)) {
            s.ready = false;
            // The two calls bracket the handler and must stay balanced, so that the count is back
            // at its old value once the host's code returns.
            calling_host(1);
            handler->lpVtbl->Invoke(handler, result, nullptr);
            calling_host(-1);
        } else {
            Controller* controller = make_view(environment);
            // The view starts out filling the parent's client area, whose origin is always 0,0: a
            // client area of 800 by 600 gives {0, 0, 800, 600}. This is set before the handler
            // runs, so the host sees it there and can override it.
            RECT client{};
            GetClientRect(parent, &client);
            s.bounds = client;
            calling_host(1);
            handler->lpVtbl->Invoke(handler, S_OK, as<ICoreWebView2Controller>(controller));
            calling_host(-1);
            // The host may have closed this controller or got another one created inside the
            // handler, so both are checked. This must come before the release: afterwards the
            // pointer may dangle, and a destroy during the release has to have the last word by
            // setting ready to false.
            s.ready = s.controller == controller && !s.closed;
            // Drops the creation reference. A host that did not add its own in the handler loses
            // the controller here, and its destroy closes the view.
            release(controller);
        }
        release(unknown(handler));
        release(environment);
    });
    return S_OK;
}

template <typename Self>
HRESULT STDMETHODCALLTYPE create_controller(
    Self* p, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (HRESULT hr = guard(p, "CreateCoreWebView2Controller"); FAILED(hr)) return hr;
    return make_controller(self<Environment>(p), parent, nullptr, handler);
}
template <typename Self>
HRESULT STDMETHODCALLTYPE create_controller_options(Self* p, ICoreWebView2ControllerOptions** out) {
    if (HRESULT hr = guard(p, "CreateCoreWebView2ControllerOptions"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = as<ICoreWebView2ControllerOptions>(
        make<ControllerOptions>(&controller_options_vtbl, controller_options_iids));
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE
create_controller_with_options(Self* p, HWND parent, ICoreWebView2ControllerOptions* options,
                               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (HRESULT hr = guard(p, "CreateCoreWebView2ControllerWithOptions"); FAILED(hr)) return hr;
    // A COM object starts with its vtable pointer, so comparing that pointer shows whether the
    // object was made here. Without the test, the cast to ControllerOptions below could read
    // fields out of a foreign object.
    if (!options || reinterpret_cast<ComObject*>(options)->vtbl != &controller_options_vtbl)
        return E_INVALIDARG;
    return make_controller(self<Environment>(p), parent, self<ControllerOptions>(options), handler);
}

// Owns one reference to its body stream, if it has one. Status and texts are plain values;
// read_response turns the whole into JSON.
struct Response : ComObject {
    IStream* content = nullptr;
    int status = 200;
    std::wstring reason;
    std::wstring headers;
};

template <typename Self>
HRESULT STDMETHODCALLTYPE response_get_content(Self* p, IStream** out) {
    if (HRESULT hr = guard(p, "get_Content"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = self<Response>(p)->content;
    add_ref(unknown(*out));
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE response_put_content(Self* p, IStream* content) {
    if (HRESULT hr = guard(p, "put_Content"); FAILED(hr)) return hr;
    auto* r = self<Response>(p);
    // The new stream is referenced before the old one is released. If the host sets the same
    // stream again, the opposite order could destroy it in between.
    add_ref(unknown(content));
    release(unknown(r->content));
    r->content = content;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE response_get_status(Self* p, int* out) {
    if (HRESULT hr = guard(p, "get_StatusCode"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = self<Response>(p)->status;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE response_put_status(Self* p, int status) {
    if (HRESULT hr = guard(p, "put_StatusCode"); FAILED(hr)) return hr;
    self<Response>(p)->status = status;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE response_get_reason(Self* p, LPWSTR* out) {
    if (HRESULT hr = guard(p, "get_ReasonPhrase"); FAILED(hr)) return hr;
    return hand_out(self<Response>(p)->reason, out);
}
template <typename Self>
HRESULT STDMETHODCALLTYPE response_put_reason(Self* p, LPCWSTR reason) {
    if (HRESULT hr = guard(p, "put_ReasonPhrase"); FAILED(hr)) return hr;
    // A null reason becomes an empty text, because a std::wstring must not be built from a null
    // pointer.
    self<Response>(p)->reason = reason ? reason : L"";
    return S_OK;
}

// As with the controller options, the address of this table identifies the type: is_response
// compares against it.
const ICoreWebView2WebResourceResponseVtbl response_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2WebResourceResponse", ICoreWebView2WebResourceResponseVtbl>();
    v.get_Content = &response_get_content;
    v.put_Content = &response_put_content;
    v.get_StatusCode = &response_get_status;
    v.put_StatusCode = &response_put_status;
    v.get_ReasonPhrase = &response_get_reason;
    v.put_ReasonPhrase = &response_put_reason;
    return v;
}();
const IID* const response_iids[] = {&IID_IUnknown, &IID_ICoreWebView2WebResourceResponse, nullptr};

template <typename Self>
HRESULT STDMETHODCALLTYPE create_response(Self* p, IStream* content, int status, LPCWSTR reason,
                                          LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    if (HRESULT hr = guard(p, "CreateWebResourceResponse"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    auto* r = make<Response>(&response_vtbl, response_iids);
    // The cast back to Response makes delete run the destructor of the full type, which frees the
    // strings; the stream reference has to be released by hand.
    r->destroy = [](ComObject* o) {
        auto* response = static_cast<Response*>(o);
        release(unknown(response->content));
        delete response;
    };
    r->content = content;
    // The response keeps its own reference, so the caller may release the stream as soon as this
    // call returns.
    add_ref(unknown(content));
    r->status = status;
    r->reason = reason ? reason : L"";
    r->headers = headers ? headers : L"";
    *out = as<ICoreWebView2WebResourceResponse>(r);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_browser_version(Self* p, LPWSTR* out) {
    if (HRESULT hr = guard(p, "get_BrowserVersionString"); FAILED(hr)) return hr;
    return hand_out(wide(state().browser_version.value_or("")), out);
}

template <typename Self>
HRESULT STDMETHODCALLTYPE get_user_data_folder(Self* p, LPWSTR* out) {
    if (HRESULT hr = guard(p, "get_UserDataFolder"); FAILED(hr)) return hr;
    if (state().user_data_folder) return hand_out(wide(*state().user_data_folder), out);
    // Without one, the engine keeps its data beside the executable, named after it.
    wchar_t exe[MAX_PATH];
    // n is the number of characters without the terminator, so the string is built from exactly
    // what was written. For C:\app\host.exe the answer is C:\app\host.exe.WebView2.
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return hand_out(std::wstring(exe, n) + L".WebView2", out);
}
template <typename Self>
HRESULT STDMETHODCALLTYPE create_menu_item(Self* p, LPCWSTR label, IStream* icon,
                                           COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                                           ICoreWebView2ContextMenuItem** out) {
    if (HRESULT hr = guard(p, "CreateContextMenuItem"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    if (!label) return E_INVALIDARG;
    (void)icon;
    // Shared by all environments in the process and never reset, so each custom item gets its own
    // ID: 50000, then 50001, and so on. Tests should not count on a particular number.
    static INT32 next_command = 50000;
    ContextMenuItem* item = make_context_menu_item();
    item->name = L"custom";
    item->label = label;
    item->kind = kind;
    item->custom = true;
    item->command_id = next_command++;
    *out = as<ICoreWebView2ContextMenuItem>(item);
    return S_OK;
}

// This table is the host's entry point to the rest: controllers, options, responses and menu items
// are created through it. Handlers for its one event are not part of handler_counts, which looks
// at the view and the controller only.
const ICoreWebView2Environment10Vtbl environment_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2Environment10", ICoreWebView2Environment10Vtbl>();
    v.CreateCoreWebView2ControllerOptions = &create_controller_options;
    v.CreateCoreWebView2ControllerWithOptions = &create_controller_with_options;
    v.get_UserDataFolder = &get_user_data_folder;
    v.CreateContextMenuItem = &create_menu_item;
    v.CreateCoreWebView2Controller = &create_controller;
    v.CreateWebResourceResponse = &create_response;
    v.get_BrowserVersionString = &get_browser_version;
    STANDIN_EVENT(v, NewBrowserVersionAvailable);
    return v;
}();
const IID* const environment_iids[] = {&IID_IUnknown,
                                       &IID_ICoreWebView2Environment,
                                       &IID_ICoreWebView2Environment2,
                                       &IID_ICoreWebView2Environment3,
                                       &IID_ICoreWebView2Environment4,
                                       &IID_ICoreWebView2Environment5,
                                       &IID_ICoreWebView2Environment6,
                                       &IID_ICoreWebView2Environment7,
                                       &IID_ICoreWebView2Environment8,
                                       &IID_ICoreWebView2Environment9,
                                       &IID_ICoreWebView2Environment10,
                                       nullptr};

}  // namespace

// Makes close_view available outside the anonymous namespace. Unlike Close, it neither pumps
// messages nor takes the handlers_at_close snapshot.
void end_view() { close_view(); }

Environment* make_environment() { return make<Environment>(&environment_vtbl, environment_iids); }

// Needs a non-null pointer to a COM object. Call it before read_response, which casts its argument
// to Response without a check.
bool is_response(const void* p) {
    return reinterpret_cast<const ComObject*>(p)->vtbl == &response_vtbl;
}

nlohmann::json read_response(const void* p) {
    const auto* r = self<Response>(p);
    std::string body;
    if (r->content) {
        char buffer[4096];
        ULONG got = 0;
        // 64u << 20 is 67,108,864 bytes. The size is tested before each read, so short reads can
        // carry the body past the cap by less than one buffer; full reads of 4096 reach it exactly
        // after 16,384 rounds.
        constexpr std::size_t cap = 64u << 20;
        // Reading starts at the stream's current position and is not rewound, so a second call
        // does not see the same bytes again. SUCCEEDED also accepts S_FALSE, which a stream may
        // return with its last short piece, so the end is recognised by got being 0.
        while (body.size() < cap &&
               SUCCEEDED(r->content->lpVtbl->Read(r->content, buffer, sizeof buffer, &got)) &&
               got > 0)
            body.append(buffer, got);
    }
    // The body holds the stream's bytes unconverted, while reason and headers are turned from wide
    // text into UTF-8.
    return {{"status", r->status},
            {"reason", utf8(r->reason)},
            {"headers", utf8(r->headers)},
            {"body", body}};
}

nlohmann::json handler_counts() {
    // Starts as an empty object, so the result is {} and not null when there is neither a view nor
    // a controller.
    nlohmann::json out = nlohmann::json::object();
    const State& s = state();
    // Both lists go into one flat object, where an equal name would be overwritten by the
    // controller's count. That works because webview_vtbl and controller_vtbl have no event name
    // in common; keep it so when adding one.
    if (s.webview)
        for (const auto& [event, n] : s.webview->events.counts()) out[event] = n;
    if (s.controller)
        for (const auto& [event, n] : s.controller->events.counts()) out[event] = n;
    return out;
}

}  // namespace standin
