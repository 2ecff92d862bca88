// The plumbing every stand-in object shares: the SDK's interfaces seen as C structs (CINTERFACE,
// set for the whole library), one reference count, QueryInterface from a list of IIDs, and vtbls
// whose every slot answers "not implemented" until a named slot is set.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef CINTERFACE
#error "the stand-in implements the SDK's C view of its interfaces: build it with CINTERFACE"
#endif

namespace standin {

// A string usable as a template argument, so that each stub and event slot names itself.
template <std::size_t N>
struct Name {
    char text[N]{};
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

void record_not_implemented(const char* interface_name, std::size_t slot);
void record_raised(const std::string& event);
// Counts the engine's calls into the host (events and answers) while they run.
void calling_host(int step);
// The guard every implemented method passes first: the UI thread only, and nothing after Close.
HRESULT guard(const void* object, const char* method);

// Each slot's stub. On x64 there is one calling convention, the caller owns the stack and the
// object comes first in a register, so a stub taking only the object is safe in any slot.
#if !defined(__x86_64__) && !defined(_M_X64)
#error "the stubs rely on the x64 calling convention"
#endif
template <Name Interface, std::size_t Slot>
HRESULT STDMETHODCALLTYPE not_implemented(void*) {
    record_not_implemented(Interface.text, Slot);
    return E_NOTIMPL;
}

struct ComObject;
using Destroy = void (*)(ComObject*);

class Events {
public:
    INT64 add(const std::string& event, IUnknown* handler);
    void remove(const std::string& event, INT64 token);
    // Handlers of an event, each AddRef'd for the caller, who releases them after the call.
    std::vector<IUnknown*> take(const std::string& event) const;
    std::map<std::string, std::size_t> counts() const;
    void clear();
    ~Events() { clear(); }

private:
    std::map<std::string, std::vector<std::pair<INT64, IUnknown*>>> handlers_;
};

struct ComObject {
    const void* vtbl = nullptr;
    std::atomic<ULONG> refs{1};
    const IID* const* iids = nullptr;  // the interfaces answered, ending with nullptr
    Destroy destroy = nullptr;
    bool ends_with_view = false;  // answers ERROR_INVALID_STATE once the controller is closed
    Events events;
};

template <typename T>
T* self(const void* p) {
    return static_cast<T*>(reinterpret_cast<ComObject*>(const_cast<void*>(p)));
}

template <typename I>
I* as(ComObject* o) {
    return reinterpret_cast<I*>(o);
}

template <typename T>
T* make(const void* vtbl, const IID* const* iids) {
    auto* o = new T();
    o->vtbl = vtbl;
    o->iids = iids;
    o->destroy = [](ComObject* c) { delete static_cast<T*>(c); };
    return o;
}

inline void add_ref(ComObject* o) { o->refs.fetch_add(1); }
inline void release(ComObject* o) {
    if (o->refs.fetch_sub(1) == 1) o->destroy(o);
}
inline void add_ref(IUnknown* u) {
    if (u) u->lpVtbl->AddRef(u);
}
inline void release(IUnknown* u) {
    if (u) u->lpVtbl->Release(u);
}
template <typename I>
IUnknown* unknown(I* p) {
    return reinterpret_cast<IUnknown*>(p);
}

template <typename Self>
HRESULT STDMETHODCALLTYPE query_interface(Self* p, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* o = reinterpret_cast<ComObject*>(p);
    for (const IID* const* iid = o->iids; *iid; ++iid)
        if (IsEqualIID(riid, **iid)) {
            add_ref(o);
            *out = o;
            return S_OK;
        }
    return E_NOINTERFACE;
}
template <typename Self>
ULONG STDMETHODCALLTYPE add_ref_slot(Self* p) {
    return reinterpret_cast<ComObject*>(p)->refs.fetch_add(1) + 1;
}
template <typename Self>
ULONG STDMETHODCALLTYPE release_slot(Self* p) {
    auto* o = reinterpret_cast<ComObject*>(p);
    const ULONG left = o->refs.fetch_sub(1) - 1;
    if (left == 0) o->destroy(o);
    return left;
}

template <Name Interface, typename Vtbl, std::size_t... I>
void fill_stubs(Vtbl& vtbl, std::index_sequence<I...>) {
    using Stub = HRESULT(STDMETHODCALLTYPE*)(void*);
    const Stub stubs[] = {&not_implemented<Interface, I>...};
    static_assert(sizeof(stubs) == sizeof(Vtbl));
    std::memcpy(static_cast<void*>(&vtbl), stubs, sizeof vtbl);
}

// A vtbl of stubs with IUnknown in place; the caller sets the slots it implements.
template <Name Interface, typename Vtbl>
Vtbl stub_vtbl() {
    Vtbl vtbl;
    fill_stubs<Interface>(vtbl, std::make_index_sequence<sizeof(Vtbl) / sizeof(void*)>{});
    vtbl.QueryInterface = &query_interface;
    vtbl.AddRef = &add_ref_slot;
    vtbl.Release = &release_slot;
    return vtbl;
}

// Event subscription slots: the handler is AddRef'd while registered.
template <Name Event, typename Self, typename Handler>
HRESULT STDMETHODCALLTYPE add_event(Self* p, Handler* handler, EventRegistrationToken* token) {
    if (HRESULT hr = guard(p, "add_event"); FAILED(hr)) return hr;
    if (!handler || !token) return E_POINTER;
    token->value = reinterpret_cast<ComObject*>(p)->events.add(Event.text, unknown(handler));
    return S_OK;
}
template <Name Event, typename Self>
HRESULT STDMETHODCALLTYPE remove_event(Self* p, EventRegistrationToken token) {
    if (HRESULT hr = guard(p, "remove_event"); FAILED(hr)) return hr;
    reinterpret_cast<ComObject*>(p)->events.remove(Event.text, token.value);
    return S_OK;
}

// Raises an event on its registered handlers; a handler's failure does not stop the others, as
// in the engine.
template <typename Handler, typename Sender, typename Args>
void raise(ComObject* source, const std::string& event, Sender* sender, Args* args) {
    record_raised(event);
    // The source outlives its handlers' calls even if a handler lets go of the last reference.
    add_ref(source);
    for (IUnknown* u : source->events.take(event)) {
        auto* handler = reinterpret_cast<Handler*>(u);
        calling_host(1);
        handler->lpVtbl->Invoke(handler, sender, args);
        calling_host(-1);
        release(u);
    }
    release(source);
}

// Strings handed out belong to the caller, who frees them with CoTaskMemFree.
HRESULT hand_out(std::wstring_view text, LPWSTR* out);
std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);

}  // namespace standin
