/*
 * Builds the event argument objects a WebView2 engine passes to its host, as hand-filled COM
 * function tables over the plain structs of args.hpp. Small templates turn a member pointer into a
 * getter or setter, and methods with rules of their own are written out. Each interface has a
 * table begun by stub_vtbl and a list of IIDs, and the make functions at the end join the two to a
 * struct. The engine and the host then share that struct: what one writes, the other reads through
 * the slots. Where the host may answer later, Deferrable::go_on and the deferral's Complete decide
 * when the engine's next step runs.
 */
#include "args.hpp"

#include <type_traits>

namespace standin {

namespace {

template <typename T>
struct member_of;
// Splits a member pointer's type into its two halves: for &NavigationStartingArgs::uri, object is
// NavigationStartingArgs and type is std::wstring. This lets the accessors below take one template
// argument and still know which struct to cast to. The object is the class that declares the
// member, so naming an inherited member through a derived struct would give the base.
template <typename C, typename M>
struct member_of<M C::*> {
    using object = C;
    using type = M;
};

// Property slots read from or written to one member of the stand-in object.
template <auto Member, typename Self>
HRESULT STDMETHODCALLTYPE get_text(Self* p, LPWSTR* out) {
    using C = typename member_of<decltype(Member)>::object;
    // The guard comes first in each slot function of this file, before any argument is looked at
    // or any state changed, so a failure it reports leaves both the object and the caller's
    // variable as they were. These shared accessors pass only "get" or "put", whatever the
    // property.
    if (HRESULT hr = guard(p, "get"); FAILED(hr)) return hr;
    return hand_out(self<C>(p)->*Member, out);
}
// Serves numbers, enums, flags and the POINT of a context menu alike. Self and Out are deduced
// from the slot the function is assigned to, so a bool member read through a BOOL slot is
// converted by the cast and arrives as 0 or 1.
template <auto Member, typename Self, typename Out>
HRESULT STDMETHODCALLTYPE get_value(Self* p, Out* out) {
    using C = typename member_of<decltype(Member)>::object;
    if (HRESULT hr = guard(p, "get"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = static_cast<Out>(self<C>(p)->*Member);
    return S_OK;
}
template <auto Member, typename Self, typename In>
HRESULT STDMETHODCALLTYPE put_value(Self* p, In value) {
    using C = typename member_of<decltype(Member)>::object;
    using M = typename member_of<decltype(Member)>::type;
    if (HRESULT hr = guard(p, "put"); FAILED(hr)) return hr;
    // Any nonzero BOOL counts as true, so a host that puts 2 reads back 1. Other member types are
    // cast as they are, without a range check.
    if constexpr (std::is_same_v<M, bool>) self<C>(p)->*Member = value != 0;
    else
        self<C>(p)->*Member = static_cast<M>(value);
    return S_OK;
}
// For text properties with no member behind them. The host gets an empty string and success,
// through the same hand_out path as real text, so it can treat the result the same way.
template <typename Self>
HRESULT STDMETHODCALLTYPE get_empty(Self* p, LPWSTR* out) {
    if (HRESULT hr = guard(p, "get"); FAILED(hr)) return hr;
    return hand_out(L"", out);
}
// For interface properties with nothing to offer: the call succeeds and the pointer is null, so a
// host has to test the pointer as well as the HRESULT.
template <typename Self, typename Out>
HRESULT STDMETHODCALLTYPE get_null(Self* p, Out** out) {
    if (HRESULT hr = guard(p, "get"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
}

// ---- Deferrals.

template <typename Self>
HRESULT STDMETHODCALLTYPE complete(Self* p) {
    if (HRESULT hr = guard(p, "Complete"); FAILED(hr)) return hr;
    auto* d = self<Deferral>(p);
    // A deferral completes once. GetDeferral gives out the same object on repeated calls, so a
    // second Complete through another pointer to it fails here too, and the continuation cannot be
    // posted twice.
    if (d->completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    d->completed = true;
    if (d->then) {
        // Moved to a local and the member cleared, so the deferral no longer holds on to whatever
        // the continuation captured, even if the host keeps its pointer for long. A moved-from
        // std::function has no specified content, hence the explicit nullptr.
        auto then = std::move(d->then);
        d->then = nullptr;
        // Posted, not called, so that the engine's next step does not run inside the host's own
        // Complete call. If go_on has not been reached yet, there is no continuation to post, and
        // go_on will see the completed flag instead.
        post(std::move(then));
    }
    return S_OK;
}
const ICoreWebView2DeferralVtbl deferral_vtbl = [] {
    // The pattern of all tables here: stub_vtbl supplies the whole table, and the assignments
    // replace the slots this engine answers itself. Assigning a function template to a slot makes
    // the compiler deduce Self from the slot's type, so a signature that does not match the
    // interface fails to compile.
    auto v = stub_vtbl<"ICoreWebView2Deferral", ICoreWebView2DeferralVtbl>();
    v.Complete = &complete;
    return v;
}();
// The interfaces the object answers to, closed by nullptr. A new interface has to go before that
// last entry.
const IID* const deferral_iids[] = {&IID_IUnknown, &IID_ICoreWebView2Deferral, nullptr};

// Shared by the argument types that derive from Deferrable and have a GetDeferral slot. It casts
// to that base, so it must not be put in the table of a struct that does not derive from it.
template <typename Self>
HRESULT STDMETHODCALLTYPE get_deferral(Self* p, ICoreWebView2Deferral** out) {
    if (HRESULT hr = guard(p, "GetDeferral"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    auto* d = self<Deferrable>(p);
    // Made on first request and then reused. The reference from make belongs to the arguments and
    // is released by ~Deferrable; the add_ref that follows is the caller's, so the deferral
    // outlives the arguments if the host still holds it.
    if (!d->deferral) d->deferral = make<Deferral>(&deferral_vtbl, deferral_iids);
    add_ref(d->deferral);
    *out = as<ICoreWebView2Deferral>(d->deferral);
    return S_OK;
}

// ---- Navigation.

const ICoreWebView2NavigationStartingEventArgsVtbl navigation_starting_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2NavigationStartingEventArgs",
                       ICoreWebView2NavigationStartingEventArgsVtbl>();
    v.get_Uri = &get_text<&NavigationStartingArgs::uri>;
    v.get_IsUserInitiated = &get_value<&NavigationStartingArgs::user>;
    v.get_IsRedirected = &get_value<&NavigationStartingArgs::redirect>;
    v.get_Cancel = &get_value<&NavigationStartingArgs::cancel>;
    // Writes the same member get_Cancel reads, so the engine finds the host's decision in the
    // struct after the handlers have run, and a later handler sees what an earlier one chose.
    v.put_Cancel = &put_value<&NavigationStartingArgs::cancel>;
    v.get_NavigationId = &get_value<&NavigationStartingArgs::id>;
    return v;
}();
const IID* const navigation_starting_iids[] = {
    &IID_IUnknown, &IID_ICoreWebView2NavigationStartingEventArgs, nullptr};

const ICoreWebView2NavigationCompletedEventArgsVtbl navigation_completed_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2NavigationCompletedEventArgs",
                       ICoreWebView2NavigationCompletedEventArgsVtbl>();
    // Success and status are separate members with nothing to keep them in step: a fresh object
    // says success with an unknown status, so whoever reports a failed navigation has to set both.
    v.get_IsSuccess = &get_value<&NavigationCompletedArgs::success>;
    v.get_WebErrorStatus = &get_value<&NavigationCompletedArgs::status>;
    v.get_NavigationId = &get_value<&NavigationCompletedArgs::id>;
    return v;
}();
const IID* const navigation_completed_iids[] = {
    &IID_IUnknown, &IID_ICoreWebView2NavigationCompletedEventArgs, nullptr};

const ICoreWebView2ContentLoadingEventArgsVtbl content_loading_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2ContentLoadingEventArgs",
                       ICoreWebView2ContentLoadingEventArgsVtbl>();
    v.get_IsErrorPage = &get_value<&ContentLoadingArgs::error_page>;
    v.get_NavigationId = &get_value<&ContentLoadingArgs::id>;
    return v;
}();
const IID* const content_loading_iids[] = {&IID_IUnknown, &IID_ICoreWebView2ContentLoadingEventArgs,
                                           nullptr};

const ICoreWebView2SourceChangedEventArgsVtbl source_changed_vtbl = [] {
    auto v =
        stub_vtbl<"ICoreWebView2SourceChangedEventArgs", ICoreWebView2SourceChangedEventArgsVtbl>();
    v.get_IsNewDocument = &get_value<&SourceChangedArgs::new_document>;
    return v;
}();
const IID* const source_changed_iids[] = {&IID_IUnknown, &IID_ICoreWebView2SourceChangedEventArgs,
                                          nullptr};

const ICoreWebView2ProcessFailedEventArgsVtbl process_failed_vtbl = [] {
    auto v =
        stub_vtbl<"ICoreWebView2ProcessFailedEventArgs", ICoreWebView2ProcessFailedEventArgsVtbl>();
    v.get_ProcessFailedKind = &get_value<&ProcessFailedArgs::kind>;
    return v;
}();
const IID* const process_failed_iids[] = {&IID_IUnknown, &IID_ICoreWebView2ProcessFailedEventArgs,
                                          nullptr};

// ---- Web messages.

template <typename Self>
HRESULT STDMETHODCALLTYPE try_get_string(Self* p, LPWSTR* out) {
    // Only messages posted as a string have text. For an object such as {"a":1} the optional is
    // empty and the call fails with out already null, while get_WebMessageAsJson still answers. A
    // string of length zero is a present value and succeeds.
    if (HRESULT hr = guard(p, "TryGetWebMessageAsString"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = nullptr;
    const auto& text = self<WebMessageArgs>(p)->text;
    // A message that is not a string cannot be read as one.
    if (!text) return E_INVALIDARG;
    return hand_out(*text, out);
}
const ICoreWebView2WebMessageReceivedEventArgsVtbl web_message_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2WebMessageReceivedEventArgs",
                       ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    v.get_Source = &get_text<&WebMessageArgs::source>;
    v.get_WebMessageAsJson = &get_text<&WebMessageArgs::json>;
    v.TryGetWebMessageAsString = &try_get_string;
    return v;
}();
const IID* const web_message_iids[] = {&IID_IUnknown, &IID_ICoreWebView2WebMessageReceivedEventArgs,
                                       nullptr};

// ---- New windows.

template <typename Self>
HRESULT STDMETHODCALLTYPE put_new_window(Self* p, ICoreWebView2* view) {
    if (HRESULT hr = guard(p, "put_NewWindow"); FAILED(hr)) return hr;
    auto* args = self<NewWindowArgs>(p);
    // The new reference is taken before the old one is dropped. If the host puts the same view
    // twice, releasing first could destroy it before it is stored again.
    add_ref(unknown(view));
    release(args->new_window);
    args->new_window = unknown(view);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_new_window(Self* p, ICoreWebView2** out) {
    if (HRESULT hr = guard(p, "get_NewWindow"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    auto* args = self<NewWindowArgs>(p);
    // The caller gets a reference of its own, apart from the one the arguments hold until
    // ~NewWindowArgs. Before put_NewWindow has been called the stored pointer is null and the call
    // still succeeds.
    add_ref(args->new_window);
    *out = reinterpret_cast<ICoreWebView2*>(args->new_window);
    return S_OK;
}
const ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2NewWindowRequestedEventArgs",
                       ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    v.get_Uri = &get_text<&NewWindowArgs::uri>;
    v.put_NewWindow = &put_new_window;
    v.get_NewWindow = &get_new_window;
    v.put_Handled = &put_value<&NewWindowArgs::handled>;
    v.get_Handled = &get_value<&NewWindowArgs::handled>;
    v.get_IsUserInitiated = &get_value<&NewWindowArgs::user>;
    v.GetDeferral = &get_deferral;
    return v;
}();
const IID* const new_window_iids[] = {&IID_IUnknown, &IID_ICoreWebView2NewWindowRequestedEventArgs,
                                      nullptr};

// ---- Downloads.

template <typename Self>
HRESULT STDMETHODCALLTYPE cancel_download(Self* p) {
    if (HRESULT hr = guard(p, "Cancel"); FAILED(hr)) return hr;
    auto* op = self<DownloadOperation>(p);
    // Cancelling a download that has finished or was already interrupted succeeds without changing
    // its state or raising a second event.
    if (op->state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
    // State and reason are set at once, before the event is posted, so the host reads the
    // interrupted state both right after Cancel returns and inside its StateChanged handler.
    op->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    op->reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
    // The posted step holds a plain pointer, so it needs its own reference: the host may drop its
    // last one before the step runs. The release at the end of the lambda pairs with this.
    add_ref(op);
    post([op] {
        raise<ICoreWebView2StateChangedEventHandler>(op, "StateChanged",
                                                     as<ICoreWebView2DownloadOperation>(op),
                                                     static_cast<IUnknown*>(nullptr));
        release(op);
    });
    return S_OK;
}
const ICoreWebView2DownloadOperationVtbl download_operation_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2DownloadOperation", ICoreWebView2DownloadOperationVtbl>();
    // The string in add_event, remove_event and raise is what ties a handler to its event. The one
    // here has to be spelled as in cancel_download, or the handlers would not be found.
    v.add_StateChanged = &add_event<"StateChanged">;
    v.remove_StateChanged = &remove_event<"StateChanged">;
    v.add_BytesReceivedChanged = &add_event<"BytesReceivedChanged">;
    v.remove_BytesReceivedChanged = &remove_event<"BytesReceivedChanged">;
    v.add_EstimatedEndTimeChanged = &add_event<"EstimatedEndTimeChanged">;
    v.remove_EstimatedEndTimeChanged = &remove_event<"EstimatedEndTimeChanged">;
    v.get_Uri = &get_text<&DownloadOperation::uri>;
    v.get_ContentDisposition = &get_empty;
    v.get_MimeType = &get_text<&DownloadOperation::mime>;
    v.get_TotalBytesToReceive = &get_value<&DownloadOperation::total>;
    v.get_BytesReceived = &get_value<&DownloadOperation::received>;
    v.get_EstimatedEndTime = &get_empty;
    v.get_ResultFilePath = &get_text<&DownloadOperation::path>;
    v.get_State = &get_value<&DownloadOperation::state>;
    v.get_InterruptReason = &get_value<&DownloadOperation::reason>;
    v.Cancel = &cancel_download;
    return v;
}();
const IID* const download_operation_iids[] = {&IID_IUnknown, &IID_ICoreWebView2DownloadOperation,
                                              nullptr};

template <typename Self>
HRESULT STDMETHODCALLTYPE get_operation(Self* p, ICoreWebView2DownloadOperation** out) {
    if (HRESULT hr = guard(p, "get_DownloadOperation"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    auto* op = self<DownloadStartingArgs>(p)->operation;
    // The arguments keep their reference until they are destroyed and the caller gets another, so
    // a host can go on watching the download after the DownloadStarting handler has returned.
    add_ref(op);
    *out = as<ICoreWebView2DownloadOperation>(op);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_result_path(Self* p, LPCWSTR path) {
    if (HRESULT hr = guard(p, "put_ResultFilePath"); FAILED(hr)) return hr;
    // Assigning a null pointer to a std::wstring is undefined behaviour, so null is refused before
    // the assignment and the earlier path stays.
    if (!path) return E_INVALIDARG;
    self<DownloadStartingArgs>(p)->path = path;
    return S_OK;
}
const ICoreWebView2DownloadStartingEventArgsVtbl download_starting_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2DownloadStartingEventArgs",
                       ICoreWebView2DownloadStartingEventArgsVtbl>();
    v.get_DownloadOperation = &get_operation;
    v.get_Cancel = &get_value<&DownloadStartingArgs::cancel>;
    v.put_Cancel = &put_value<&DownloadStartingArgs::cancel>;
    v.get_ResultFilePath = &get_text<&DownloadStartingArgs::path>;
    // Changes the path in these arguments only. The operation's get_ResultFilePath reads a
    // separate member of DownloadOperation, which this slot does not touch.
    v.put_ResultFilePath = &put_result_path;
    v.get_Handled = &get_value<&DownloadStartingArgs::handled>;
    v.put_Handled = &put_value<&DownloadStartingArgs::handled>;
    v.GetDeferral = &get_deferral;
    return v;
}();
const IID* const download_starting_iids[] = {&IID_IUnknown,
                                             &IID_ICoreWebView2DownloadStartingEventArgs, nullptr};

// ---- Context menus.

template <typename Self>
HRESULT STDMETHODCALLTYPE get_children(Self* p, ICoreWebView2ContextMenuItemCollection** out) {
    if (HRESULT hr = guard(p, "get_Children"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = nullptr;
    // An item that is not a submenu has no children: success with a null pointer. For a submenu a
    // new, empty collection is made on each call and its first reference passes straight to the
    // caller, so there is no add_ref and the item keeps no pointer to it.
    if (self<ContextMenuItem>(p)->kind != COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU) return S_OK;
    *out = as<ICoreWebView2ContextMenuItemCollection>(make_context_menu_items());
    return S_OK;
}
const ICoreWebView2ContextMenuItemVtbl menu_item_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2ContextMenuItem", ICoreWebView2ContextMenuItemVtbl>();
    v.get_Name = &get_text<&ContextMenuItem::name>;
    v.get_Label = &get_text<&ContextMenuItem::label>;
    v.get_CommandId = &get_value<&ContextMenuItem::command_id>;
    v.get_ShortcutKeyDescription = &get_empty;
    v.get_Icon = &get_null;
    v.get_Kind = &get_value<&ContextMenuItem::kind>;
    v.get_IsEnabled = &get_value<&ContextMenuItem::enabled>;
    v.put_IsEnabled = &put_value<&ContextMenuItem::enabled>;
    v.get_IsChecked = &get_value<&ContextMenuItem::checked>;
    v.put_IsChecked = &put_value<&ContextMenuItem::checked>;
    v.get_Children = &get_children;
    v.add_CustomItemSelected = &add_event<"CustomItemSelected">;
    v.remove_CustomItemSelected = &remove_event<"CustomItemSelected">;
    return v;
}();
const IID* const menu_item_iids[] = {&IID_IUnknown, &IID_ICoreWebView2ContextMenuItem, nullptr};

template <typename Self>
HRESULT STDMETHODCALLTYPE menu_count(Self* p, UINT32* out) {
    if (HRESULT hr = guard(p, "get_Count"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = static_cast<UINT32>(self<ContextMenuItems>(p)->items.size());
    return S_OK;
}
// Valid indexes run from 0 to size - 1: with three items, 2 is the last and 3 gives E_INVALIDARG.
// The item handed out has a reference of its own, so it stays usable after it is removed from the
// menu or the menu is gone.
template <typename Self>
HRESULT STDMETHODCALLTYPE menu_at(Self* p, UINT32 index, ICoreWebView2ContextMenuItem** out) {
    if (HRESULT hr = guard(p, "GetValueAtIndex"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    const auto& items = self<ContextMenuItems>(p)->items;
    if (index >= items.size()) return E_INVALIDARG;
    add_ref(items[index]);
    *out = as<ICoreWebView2ContextMenuItem>(items[index]);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE menu_remove(Self* p, UINT32 index) {
    if (HRESULT hr = guard(p, "RemoveValueAtIndex"); FAILED(hr)) return hr;
    auto& items = self<ContextMenuItems>(p)->items;
    if (index >= items.size()) return E_INVALIDARG;
    // The pointer is saved before erase, since the vector holds raw pointers and erasing one
    // releases nothing. The reference the collection held is then given up by hand; a host that
    // still holds the item can insert it again.
    ContextMenuItem* item = items[index];
    items.erase(items.begin() + index);
    release(item);
    return S_OK;
}
// An index equal to the size appends: with three items, 3 is accepted and 4 refused. The item's
// kind is recognised by the address of its table, so items have to come from
// make_context_menu_item, which uses that one table. The check has to come before the cast to
// ContextMenuItem, which would misread a foreign object.
template <typename Self>
HRESULT STDMETHODCALLTYPE menu_insert(Self* p, UINT32 index, ICoreWebView2ContextMenuItem* value) {
    if (HRESULT hr = guard(p, "InsertValueAtIndex"); FAILED(hr)) return hr;
    auto& items = self<ContextMenuItems>(p)->items;
    // Only items the engine made (taken from a menu or made by the environment) can go in.
    if (!value || index > items.size() ||
        reinterpret_cast<ComObject*>(value)->vtbl != &menu_item_vtbl)
        return E_INVALIDARG;
    auto* item = self<ContextMenuItem>(value);
    // This is the collection's own reference, released by RemoveValueAtIndex or by
    // ~ContextMenuItems. The caller keeps the one it came with.
    add_ref(item);
    items.insert(items.begin() + index, item);
    return S_OK;
}
const ICoreWebView2ContextMenuItemCollectionVtbl collection_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2ContextMenuItemCollection",
                       ICoreWebView2ContextMenuItemCollectionVtbl>();
    v.get_Count = &menu_count;
    v.GetValueAtIndex = &menu_at;
    v.RemoveValueAtIndex = &menu_remove;
    v.InsertValueAtIndex = &menu_insert;
    return v;
}();
const IID* const collection_iids[] = {&IID_IUnknown, &IID_ICoreWebView2ContextMenuItemCollection,
                                      nullptr};

template <typename Self>
HRESULT STDMETHODCALLTYPE get_menu_items(Self* p, ICoreWebView2ContextMenuItemCollection** out) {
    if (HRESULT hr = guard(p, "get_MenuItems"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    auto* items = self<ContextMenuArgs>(p)->items;
    // The host gets the collection itself, not a copy, so items it inserts or removes are seen by
    // the engine through the same ContextMenuArgs.
    add_ref(items);
    *out = as<ICoreWebView2ContextMenuItemCollection>(items);
    return S_OK;
}
const ICoreWebView2ContextMenuRequestedEventArgsVtbl context_menu_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2ContextMenuRequestedEventArgs",
                       ICoreWebView2ContextMenuRequestedEventArgsVtbl>();
    v.get_MenuItems = &get_menu_items;
    v.get_Location = &get_value<&ContextMenuArgs::location>;
    // Starts at -1, the value in a fresh ContextMenuArgs, until the host puts a command id.
    v.get_SelectedCommandId = &get_value<&ContextMenuArgs::selected>;
    v.put_SelectedCommandId = &put_value<&ContextMenuArgs::selected>;
    v.get_Handled = &get_value<&ContextMenuArgs::handled>;
    v.put_Handled = &put_value<&ContextMenuArgs::handled>;
    v.GetDeferral = &get_deferral;
    return v;
}();
const IID* const context_menu_iids[] = {&IID_IUnknown,
                                        &IID_ICoreWebView2ContextMenuRequestedEventArgs, nullptr};

// ---- Web resource requests.

template <typename Self>
HRESULT STDMETHODCALLTYPE put_request_text_uri(Self* p, LPCWSTR value) {
    if (HRESULT hr = guard(p, "put_Uri"); FAILED(hr)) return hr;
    // As with the result path, a null string is refused before it can reach the std::wstring.
    if (!value) return E_INVALIDARG;
    self<WebResourceRequest>(p)->uri = value;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_request_method(Self* p, LPCWSTR value) {
    if (HRESULT hr = guard(p, "put_Method"); FAILED(hr)) return hr;
    if (!value) return E_INVALIDARG;
    self<WebResourceRequest>(p)->method = value;
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_request_content(Self* p, IStream** out) {
    if (HRESULT hr = guard(p, "get_Content"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = self<WebResourceRequest>(p)->content;
    add_ref(unknown(*out));
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_request_content(Self* p, IStream* content) {
    if (HRESULT hr = guard(p, "put_Content"); FAILED(hr)) return hr;
    auto* request = self<WebResourceRequest>(p);
    // Taken before the old stream is released, so that putting back the stream already set does
    // not destroy it. The request holds this reference until the content is replaced or the
    // request is destroyed.
    add_ref(unknown(content));
    release(unknown(request->content));
    request->content = content;
    return S_OK;
}
const ICoreWebView2WebResourceRequestVtbl request_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2WebResourceRequest", ICoreWebView2WebResourceRequestVtbl>();
    v.get_Uri = &get_text<&WebResourceRequest::uri>;
    v.put_Uri = &put_request_text_uri;
    v.get_Method = &get_text<&WebResourceRequest::method>;
    v.put_Method = &put_request_method;
    v.get_Content = &get_request_content;
    v.put_Content = &put_request_content;
    return v;
}();
const IID* const request_iids[] = {&IID_IUnknown, &IID_ICoreWebView2WebResourceRequest, nullptr};

template <typename Self>
HRESULT STDMETHODCALLTYPE get_request(Self* p, ICoreWebView2WebResourceRequest** out) {
    if (HRESULT hr = guard(p, "get_Request"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    auto* request = self<WebResourceRequestedArgs>(p)->request;
    // The host works on the request the arguments own, so a changed URI, method or content is
    // visible to the engine afterwards without being handed back.
    add_ref(request);
    *out = as<ICoreWebView2WebResourceRequest>(request);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE get_response(Self* p, ICoreWebView2WebResourceResponse** out) {
    if (HRESULT hr = guard(p, "get_Response"); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    auto* args = self<WebResourceRequestedArgs>(p);
    add_ref(args->response);
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(args->response);
    return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE put_response(Self* p, ICoreWebView2WebResourceResponse* response) {
    if (HRESULT hr = guard(p, "put_Response"); FAILED(hr)) return hr;
    // Only responses that is_response recognises are taken, because the engine later reads them as
    // its own type; any other object leaves the earlier response in place. Null passes this check.
    if (response && !is_response(response)) return E_INVALIDARG;
    auto* args = self<WebResourceRequestedArgs>(p);
    add_ref(unknown(response));
    // Released only after the new reference is taken, so setting the same response again keeps it
    // alive.
    release(args->response);
    args->response = unknown(response);
    return S_OK;
}
const ICoreWebView2WebResourceRequestedEventArgsVtbl requested_vtbl = [] {
    auto v = stub_vtbl<"ICoreWebView2WebResourceRequestedEventArgs",
                       ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    v.get_Request = &get_request;
    v.get_Response = &get_response;
    v.put_Response = &put_response;
    v.GetDeferral = &get_deferral;
    v.get_ResourceContext = &get_value<&WebResourceRequestedArgs::context>;
    return v;
}();
const IID* const requested_iids[] = {&IID_IUnknown, &IID_ICoreWebView2WebResourceRequestedEventArgs,
                                     nullptr};

}  // namespace

// Covers three cases: no deferral taken, one taken and already completed during the handler, and
// one still open. In the first two the step runs here, before the call returns; in the last it
// waits for Complete. Call it after the handlers have returned, since a deferral taken later would
// no longer hold anything back.
bool Deferrable::go_on(std::function<void()> finish) {
    if (!deferral || deferral->completed) {
        finish();
        return true;
    }
    // The deferral has room for one continuation, and a second go_on while it is open would
    // replace the first. If the host never calls Complete, the step does not run.
    deferral->then = std::move(finish);
    return false;
}

// The make functions return an object with the defaults from args.hpp and one reference, which the
// caller has to release. Fields are to be filled in before the object reaches the host.
NavigationStartingArgs* make_navigation_starting() {
    return make<NavigationStartingArgs>(&navigation_starting_vtbl, navigation_starting_iids);
}
NavigationCompletedArgs* make_navigation_completed() {
    return make<NavigationCompletedArgs>(&navigation_completed_vtbl, navigation_completed_iids);
}
ContentLoadingArgs* make_content_loading() {
    return make<ContentLoadingArgs>(&content_loading_vtbl, content_loading_iids);
}
SourceChangedArgs* make_source_changed() {
    return make<SourceChangedArgs>(&source_changed_vtbl, source_changed_iids);
}
ProcessFailedArgs* make_process_failed() {
    return make<ProcessFailedArgs>(&process_failed_vtbl, process_failed_iids);
}
WebMessageArgs* make_web_message() {
    return make<WebMessageArgs>(&web_message_vtbl, web_message_iids);
}
NewWindowArgs* make_new_window() { return make<NewWindowArgs>(&new_window_vtbl, new_window_iids); }
DownloadOperation* make_download_operation() {
    return make<DownloadOperation>(&download_operation_vtbl, download_operation_iids);
}
// The operation starts null and has to be set before the host can ask for it.
// ~DownloadStartingArgs releases it, so the pointer stored there needs a reference the arguments
// can own.
DownloadStartingArgs* make_download_starting() {
    return make<DownloadStartingArgs>(&download_starting_vtbl, download_starting_iids);
}
ContextMenuItem* make_context_menu_item() {
    return make<ContextMenuItem>(&menu_item_vtbl, menu_item_iids);
}
ContextMenuItems* make_context_menu_items() {
    return make<ContextMenuItems>(&collection_vtbl, collection_iids);
}
// The items pointer starts null here; the collection is made separately by
// make_context_menu_items, and the reference stored in the arguments is released by
// ~ContextMenuArgs.
ContextMenuArgs* make_context_menu() {
    return make<ContextMenuArgs>(&context_menu_vtbl, context_menu_iids);
}
WebResourceRequestedArgs* make_web_resource_requested() {
    auto* args = make<WebResourceRequestedArgs>(&requested_vtbl, requested_iids);
    // The request is made along with the arguments, so get_Request has an object to give from the
    // start. Its first reference belongs to the arguments and is released by their destructor; the
    // caller still fills in URI, method and content.
    args->request = make<WebResourceRequest>(&request_vtbl, request_iids);
    return args;
}

}  // namespace standin
