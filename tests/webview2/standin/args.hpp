// The event arguments the stand-in hands the host, and the deferral some of them offer.
#pragma once

#include "engine.hpp"

namespace standin {

struct Deferral : ComObject {
    bool completed = false;
    std::function<void()> then;  // posted once Complete is called
};

// Arguments that may be deferred: the engine goes on when the host's handler returns, or, if it
// took a deferral, once that is completed.
struct Deferrable : ComObject {
    Deferral* deferral = nullptr;
    ~Deferrable() {
        if (deferral) release(deferral);
    }
    // Runs `finish` now when nothing is pending, else after the deferral completes. Answers
    // whether it ran now.
    bool go_on(std::function<void()> finish);
};

struct NavigationStartingArgs : Deferrable {
    std::wstring uri;
    bool user = false;
    bool redirect = false;
    bool cancel = false;
    UINT64 id = 0;
};
struct NavigationCompletedArgs : ComObject {
    bool success = true;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
};
struct ContentLoadingArgs : ComObject {
    bool error_page = false;
    UINT64 id = 0;
};
struct SourceChangedArgs : ComObject {
    bool new_document = true;
};
struct ProcessFailedArgs : ComObject {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
};
struct WebMessageArgs : ComObject {
    std::wstring source;
    std::wstring json;
    std::optional<std::wstring> text;
};
struct NewWindowArgs : Deferrable {
    std::wstring uri;
    bool user = false;
    bool handled = false;
    IUnknown* new_window = nullptr;
    ~NewWindowArgs() { release(new_window); }
};
struct DownloadOperation : ComObject {
    std::wstring uri;
    std::wstring mime;
    std::wstring path;
    INT64 total = 0;
    INT64 received = 0;
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
};
struct DownloadStartingArgs : Deferrable {
    DownloadOperation* operation = nullptr;
    bool cancel = false;
    bool handled = false;
    std::wstring path;
    ~DownloadStartingArgs() {
        if (operation) release(operation);
    }
};
struct ContextMenuItem : ComObject {
    std::wstring name;
    std::wstring label;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    INT32 command_id = 0;
    bool enabled = true;
    bool checked = false;
    bool custom = false;  // made by the host through the environment
};
struct ContextMenuItems : ComObject {
    std::vector<ContextMenuItem*> items;  // each held
    ~ContextMenuItems() {
        for (ContextMenuItem* item : items) release(item);
    }
};
struct ContextMenuArgs : Deferrable {
    ContextMenuItems* items = nullptr;
    bool handled = false;
    INT32 selected = -1;
    POINT location{};
    ~ContextMenuArgs() {
        if (items) release(items);
    }
};
struct WebResourceRequest : ComObject {
    std::wstring uri;
    std::wstring method;
    IStream* content = nullptr;
    ~WebResourceRequest() { release(reinterpret_cast<IUnknown*>(content)); }
};
struct WebResourceRequestedArgs : Deferrable {
    WebResourceRequest* request = nullptr;
    IUnknown* response = nullptr;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    ~WebResourceRequestedArgs() {
        if (request) release(request);
        release(response);
    }
};

NavigationStartingArgs* make_navigation_starting();
NavigationCompletedArgs* make_navigation_completed();
ContentLoadingArgs* make_content_loading();
SourceChangedArgs* make_source_changed();
ProcessFailedArgs* make_process_failed();
WebMessageArgs* make_web_message();
NewWindowArgs* make_new_window();
DownloadOperation* make_download_operation();
DownloadStartingArgs* make_download_starting();
ContextMenuItem* make_context_menu_item();
ContextMenuItems* make_context_menu_items();
ContextMenuArgs* make_context_menu();
WebResourceRequestedArgs* make_web_resource_requested();

// The response the host set, read whole (view.cpp).
bool is_response(const void* p);
nlohmann::json read_response(const void* p);

}  // namespace standin
