#pragma once
// COM glue for the WebView2 host without WRL's Callback, which MinGW lacks: a handler object for
// any of the SDK's two-argument handler interfaces, holding a C++ function, and the SDK's strings
// as UTF-8. Windows only.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>
#include <WebView2.h>

namespace parchway::webview2 {

template <class Interface, class Invoke>
class Handler;

// COM objects are released, never deleted through an interface pointer, so the interfaces have
// no virtual destructor; the handler deletes itself as what it is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The SDK's handlers each declare one Invoke(a, b); the handler takes its argument types from it.
template <class Interface, class A, class B>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(A, B)> final : public Interface {
public:
    template <class Function>
    Handler(const IID& id, Function&& function)
        : id_(id), function_(std::forward<Function>(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, id_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
        // An exception must not cross into the engine; the event is then left as it came.
        try {
            return function_(a, b);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    ~Handler() = default;
    const IID& id_;
    std::function<HRESULT(A, B)> function_;
    std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// A new handler for `Interface` (whose IID is `id`) that calls `function`; the caller owns the
// one reference it starts with.
template <class Interface, class Function>
Interface* handler(const IID& id, Function&& function) {
    using Made = Handler<Interface, decltype(&Interface::Invoke)>;
    return new Made(id, std::forward<Function>(function));
}

// A string the SDK handed over (wide text the caller frees with CoTaskMemFree) as UTF-8.
std::string take_text(LPWSTR text);

}  // namespace parchway::webview2
