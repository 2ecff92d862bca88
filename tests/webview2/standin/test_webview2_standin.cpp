// The stand-in engine played by a minimal host on the SDK's C++ interfaces: the behaviours the
// window host's tests rely on, as the engine documents them.
#include "tests/webview2/standin/standin_driver.hpp"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
using parchway::standin::play;

// A COM handler around a function, for any of the SDK's one-method handler interfaces. COM
// interfaces have no virtual destructor; the handler only ever deletes itself, as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, typename Invoke>
class Handler;
// The partial specialization splits the type of Interface::Invoke into its argument list, so the
// override below has the exact signature the interface declares and the wrapped function takes the
// same arguments.
template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
public:
    // The object starts with one reference, which belongs to the code that made it. That code
    // calls Release once it has handed the handler over, and the handler then lives as long as its
    // other holders want.
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Only IUnknown and the one interface given at construction are answered. Comparing with
        // iid_ is enough because the class derives from that single interface, so the same pointer
        // serves both.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, iid_)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    // A plain increment, not an interlocked one, so a handler has to be referenced and released on
    // one thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }
    // Lets a test see who still holds the handler: 2 while it is registered and the test keeps its
    // own reference, 1 after the engine lets go. It may be read only while the caller still owns a
    // reference.
    ULONG refs() const { return refs_; }

private:
    // Kept as a reference, so the IID must outlive the handler. The tests pass the SDK's global
    // IID constants.
    const IID& iid_;
    std::function<HRESULT(Args...)> fn_;
    ULONG refs_ = 1;
};
#pragma GCC diagnostic pop

// The caller names only the interface, since the function type is deduced. The return type is the
// concrete Handler rather than the interface, which is what lets a test call refs() on it.
template <typename Interface, typename Fn>
auto* handler(const IID& iid, Fn fn) {
    return new Handler<Interface, decltype(&Interface::Invoke)>(iid, std::move(fn));
}

// An owned COM pointer.
template <typename T>
struct Ref {
    // Null means nothing is owned. A pointer stored here directly must come with a reference of
    // its own, because the destructor releases it once.
    T* p = nullptr;
    Ref() = default;
    // Copying is forbidden because two owners of one counted reference would release it twice.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    // Gives the address for a COM out parameter, which hands over a reference with the pointer. It
    // does not release what is already held, so use it only on an empty Ref.
    T** put() { return &p; }
};

// The host's environment options, as a host without WRL writes them: strings handed out with
// CoTaskMemAlloc for the loader to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Options final : public ICoreWebView2EnvironmentOptions {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!IsEqualIID(riid, IID_IUnknown) &&
            !IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions))
            return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        // This value and the language below are read back in the "options" entry of the state, so
        // a change here needs the same change in the test that compares them.
        return copy(L"--disable-features=msSmartScreenProtection", value);
    }
    // The options are fixed constants with no storage behind them, so the setters refuse instead
    // of accepting a value that the getters would never return.
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"fr-FR", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy(L"", value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return E_NOTIMPL;
    }

private:
    // Gives each caller a fresh buffer, since the receiver frees it. The size counts the
    // terminator and is in bytes: L"fr-FR" has 5 characters, so (5 + 1) * 2 = 12 bytes with the
    // 2-byte wchar_t of Windows.
    static HRESULT copy(const wchar_t* text, LPWSTR* out) {
        const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(*out, text, bytes);
        return S_OK;
    }
    ULONG refs_ = 1;
};
#pragma GCC diagnostic pop

// Turns a string the SDK handed out into an owned one and frees the original, so the pointer must
// not be used or taken again. Null gives an empty string, and CoTaskMemFree accepts null, so this
// also works after a getter that left its null-initialised pointer alone.
std::wstring take(LPWSTR text) {
    std::wstring out = text ? text : L"";
    CoTaskMemFree(text);
    return out;
}

// Runs the calling thread's message loop until the condition holds. The engine's completions
// arrive through that loop, so merely sleeping would never let them run. A condition that already
// holds returns true without handling a single message.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        // Checked after done(), so a condition that came true during the last round still counts
        // even if the time has run out meanwhile.
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG msg;
        // Empties the queue before looking at the condition again. The null window takes messages
        // for every window of this thread as well as those posted to the thread itself.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // A short pause keeps the wait from using a whole core while adding at most a few
        // milliseconds to each step.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives each test a COM apartment, a freshly reset engine and a real parent window. Tests call
// start() themselves, so that one which needs a failing controller can configure the engine first.
class StandinHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The thread must be a single-threaded apartment, because environment creation answers
        // RPC_E_CHANGED_MODE in any other kind. SUCCEEDED also accepts S_FALSE, which COM returns
        // when the thread was already initialised that way and which still needs its
        // CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // The engine's state outlives a single test, so recorded calls, filters and configured
        // failures have to be cleared before the next one.
        play({{"do", "reset"}});
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"StandinTestHost";
        // The result is not checked because the class stays registered for the life of the
        // process. From the second test on this call fails, and CreateWindowExW finds the class
        // registered earlier.
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, L"StandinTestHost", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640,
                                  480, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        // The pointer is null when the test never got a controller or has already released it.
        // Closing comes before DestroyWindow so that the view goes while its parent window still
        // exists.
        if (controller_.p) controller_->Close();
        DestroyWindow(window_);
        CoUninitialize();
    }

    // Environment, then controller on the window, each completion checked to come afterwards.
    void start() {
        // These two flags detect a completion raised from inside the create call. in_call is true
        // until the call has returned, so a handler that ran too early would copy true into
        // called_inside and fail the check below.
        bool called_inside = false;
        bool in_call = true;
        auto* done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [&](HRESULT result, ICoreWebView2Environment* environment) {
                called_inside = in_call;
                EXPECT_EQ(result, S_OK);
                environment_.p = environment;
                // The argument is only lent for the duration of the callback. The extra reference
                // is the one that environment_ releases when the fixture is destroyed.
                environment->AddRef();
                return S_OK;
            });
        auto* options = new Options();
        // The folder has accented letters so that the conversion from the host's UTF-16 to the
        // text in the state is exercised too.
        ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, L"C:\\data\\\u00e9t\u00e9",
                                                           options, done),
                  S_OK);
        // Gives up the test's own reference straight away. Whoever needs the options longer has to
        // hold one itself.
        options->Release();
        in_call = false;
        done->Release();
        // The handler writes to locals of this function through references, so start() has to wait
        // here until it has run.
        ASSERT_TRUE(pump_until([&] { return environment_.p != nullptr; }));
        EXPECT_FALSE(called_inside);

        auto* made = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [&](HRESULT result, ICoreWebView2Controller* controller) {
                EXPECT_EQ(result, S_OK);
                controller_.p = controller;
                controller->AddRef();
                return S_OK;
            });
        ASSERT_EQ(environment_->CreateCoreWebView2Controller(window_, made), S_OK);
        // Nothing has pumped messages since the call, so a controller that is already present
        // would mean that the handler ran inside it.
        EXPECT_EQ(controller_.p, nullptr) << "the controller comes on a later turn of the loop";
        made->Release();
        ASSERT_TRUE(pump_until([&] { return controller_.p != nullptr; }));
        ASSERT_EQ(controller_->get_CoreWebView2(webview_.put()), S_OK);
        // Tests go on to play commands against the view, so the fixture also waits for the engine
        // to report itself ready, a flag that stays false when controller creation fails.
        ASSERT_TRUE(
            play({{"do", "wait"}, {"ready", true}, {"timeout_ms", 2000}})["ok"].get<bool>());
    }

    // Answers every document of https://app.parchway/ with an empty page, as a host serving its
    // own origin does: the stand-in has no network.
    void serve_documents() {
        // The filter is needed as well as the handler: the event is meant only for requests that
        // some filter matches.
        ASSERT_EQ(webview_->AddWebResourceRequestedFilter(L"https://app.parchway/*",
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                  S_OK);
        // The lambda captures the bare pointer. environment_ keeps the object alive for as long as
        // the fixture, which outlasts the registration.
        ICoreWebView2Environment* environment = environment_.p;
        auto* serve = handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [environment](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                // With no initial bytes this is an empty stream, which becomes an empty body under
                // a 200 status. That is enough for a navigation to commit.
                IStream* stream = SHCreateMemStream(nullptr, 0);
                Ref<ICoreWebView2WebResourceResponse> response;
                environment->CreateWebResourceResponse(stream, 200, L"OK", L"", response.put());
                stream->Release();
                return args->put_Response(response.p);
            });
        EventRegistrationToken token{};
        ASSERT_EQ(webview_->add_WebResourceRequested(serve, &token), S_OK);
        // The registration holds its own reference, so the handler stays until the view closes.
        // The token is dropped because nothing here removes it earlier.
        serve->Release();
    }

    // Created in SetUp and destroyed in TearDown. The controller is created as its child and the
    // engine reports it back as parent_window.
    HWND window_ = nullptr;
    // Members are destroyed in reverse order, so the view is released first, then the controller,
    // then the environment that made them.
    Ref<ICoreWebView2Environment> environment_;
    Ref<ICoreWebView2Controller> controller_;
    Ref<ICoreWebView2> webview_;
};

TEST_F(StandinHost, EnvironmentAndControllerArriveLaterWithWhatTheHostGave) {
    start();
    const json state = play({{"do", "state"}});
    // The list is in call order, and it shows that the host went through the loader's full entry
    // point once and then asked for one controller.
    EXPECT_EQ(state["loader_calls"],
              json({"CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller"}));
    EXPECT_EQ(state["user_data_folder"], "C:\\data\\\u00e9t\u00e9");
    // The host passed a null browser folder, and the state keeps that apart from an empty string.
    EXPECT_TRUE(state["browser_folder"].is_null());
    EXPECT_TRUE(state["environment_options"].get<bool>());
    EXPECT_EQ(state["options"],
              json({{"AdditionalBrowserArguments", "--disable-features=msSmartScreenProtection"},
                    {"Language", "fr-FR"},
                    {"TargetCompatibleBrowserVersion", ""},
                    {"AllowSingleSignOnUsingOSPrimaryAccount", false}}));
    // A handle cannot travel in JSON, so the engine reports it as an integer and the test converts
    // its own the same way.
    EXPECT_EQ(state["parent_window"].get<std::uintptr_t>(),
              reinterpret_cast<std::uintptr_t>(window_));
    // The view answers for interfaces up to ICoreWebView2_22 and refuses the next one, so a host
    // that asks for newer features has to cope with E_NOINTERFACE.
    Ref<ICoreWebView2_22> newest;
    EXPECT_EQ(
        webview_->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(newest.put())),
        S_OK);
    Ref<ICoreWebView2_23> too_new;
    EXPECT_EQ(
        webview_->QueryInterface(IID_ICoreWebView2_23, reinterpret_cast<void**>(too_new.put())),
        E_NOINTERFACE);
}

// Uses no fixture because no window or environment is involved. It therefore initialises COM and
// resets the engine by itself.
TEST(StandinLoader, MissingRuntimeAnswersFileNotFoundAndNoString) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    play({{"do", "reset"}});
    // A null version stands for a machine with no WebView2 runtime, while a string is the version
    // that the loader reports.
    play({{"do", "configure"}, {"browser_version", nullptr}});
    // Starts as a non-null dummy, so the null check below proves that the failing call wrote the
    // out parameter. The dummy must never be freed, and it is overwritten before take() sees the
    // variable.
    LPWSTR version = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(version, nullptr);
    play({{"do", "configure"}, {"browser_version", "120.0.0.0"}});
    EXPECT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version), S_OK);
    EXPECT_EQ(take(version), L"120.0.0.0");
    // An unknown command comes back as an error answer, which play turns into an exception, so a
    // misspelt command cannot pass unnoticed.
    EXPECT_THROW(play({{"do", "fly"}}), std::runtime_error);
    // Parts compare as numbers, not text: 99 is below 120 and 10 is above 9, though text order
    // says the opposite in both cases. A suffix after a space is ignored, and an empty part is
    // invalid. The order column means nothing in the rows that expect E_INVALIDARG.
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        HRESULT status;
        int order;
    } versions[] = {
        {L"120.0.0.0", L"120.0.0.0", S_OK, 0},      {L"99.1.2.3", L"120.0.0.0", S_OK, -1},
        {L"120.0.10.0", L"120.0.9.0", S_OK, 1},     {L"120.0.0.0 beta", L"120.0.0.0", S_OK, 0},
        {L"120..0", L"120.0.0.0", E_INVALIDARG, 0}, {L"", L"1", E_INVALIDARG, 0}};
    for (const auto& v : versions) {
        int order = 0;
        EXPECT_EQ(CompareBrowserVersions(v.a, v.b, &order), v.status);
        // The order is compared only on success, since a refused pair has no order to report.
        if (v.status == S_OK) {
            EXPECT_EQ(order, v.order) << v.a << " against " << v.b;
        }
    }
    CoUninitialize();
}

// Does not use start(), which insists on a controller. The environment is still created normally
// and only the second step is made to fail.
TEST_F(StandinHost, FailedControllerReachesTheHandlerWithNoObject) {
    // The HRESULT travels as a plain JSON number, here a negative one, because failure codes have
    // the top bit set.
    play({{"do", "configure"}, {"controller_result", static_cast<int>(E_ABORT)}});
    ASSERT_EQ(CreateCoreWebView2Environment(
                  handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                      [&](HRESULT, ICoreWebView2Environment* e) {
                          environment_.p = e;
                          e->AddRef();
                          return S_OK;
                      })),
              S_OK);
    ASSERT_TRUE(pump_until([&] { return environment_.p != nullptr; }));
    // Starts as success so that E_ABORT can only have come from the handler. The separate flag
    // tells the wait that the handler ran, whatever result it received.
    HRESULT got = S_OK;
    bool called = false;
    environment_->CreateCoreWebView2Controller(
        window_, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     [&](HRESULT result, ICoreWebView2Controller* c) {
                         got = result;
                         called = true;
                         // A failure comes with a null controller, so a handler must look at the
                         // result before it calls AddRef on the object.
                         EXPECT_EQ(c, nullptr);
                         return S_OK;
                     }));
    ASSERT_TRUE(pump_until([&] { return called; }));
    EXPECT_EQ(got, E_ABORT);
    // A failed controller leaves the engine not ready, so a driver waiting for readiness would
    // time out rather than carry on.
    EXPECT_FALSE(play({{"do", "state"}})["ready"].get<bool>());
}

// No WebResourceRequested handler is registered here: "filtered" tells whether a filter matched,
// whether or not anybody would answer the request.
TEST_F(StandinHost, FiltersMatchByWildcardAndContext) {
    start();
    struct Case {
        const wchar_t* filter;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT filter_context;
        const char* uri;
        int context;
        bool filtered;
    };
    // Held as int because the context goes to the engine as a JSON number.
    const int document = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    const int image = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
    const Case cases[] = {
        {L"https://app.parchway/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://app.parchway/",
         document, true},
        {L"https://app.parchway/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
         "https://app.parchway/a/b?c", image, true},
        {L"https://app.parchway/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://app.parchway",
         document, false},
        {L"https://app.parchway/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
         "https://app.parchway.evil/", document, false},
        {L"https://app.parchway/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
         "https://app.parchway/x", image, false},
        {L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, "https://anything/", image, true},
        {L"*.png", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://a/b.png", document, true},
        {L"*.png", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://a/b.png?x", document, false},
        {L"https://?/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://a/", document, true},
        {L"https://?/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://ab/", document, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(webview_->AddWebResourceRequestedFilter(c.filter, c.filter_context), S_OK);
        EXPECT_EQ(play({{"do", "request"}, {"uri", c.uri}, {"context", c.context}})["filtered"],
                  c.filtered)
            << c.uri;
        // Removed before the next case so that only one filter is in force at a time. Removal
        // takes the same pattern and context that were added.
        ASSERT_EQ(webview_->RemoveWebResourceRequestedFilter(c.filter, c.filter_context), S_OK);
    }
    // Every filter added by the loop has been removed by now, so removing one more has to be
    // reported as an error rather than ignored.
    EXPECT_EQ(
        webview_->RemoveWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
        E_INVALIDARG)
        << "a filter never added";
}

// Shows which requests each kind of filter sees. The older method covers the top document alone,
// the DOCUMENT kind adds frames, and only ALL reaches shared and service workers.
TEST_F(StandinHost, OnlyTheFilterWithSourceKindsSeesFramesAndWorkers) {
    start();
    // Filters with source kinds exist only from this interface on, so the host has to query for
    // it.
    Ref<ICoreWebView2_22> newer;
    ASSERT_EQ(webview_->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(newer.put())),
              S_OK);
    struct Case {
        const char* from;
        bool old_filter;  // seen by AddWebResourceRequestedFilter
        bool documents;   // ... by one with the DOCUMENT source kind
        bool all;         // ... by one with every source kind
    };
    const Case cases[] = {
        {"top", true, true, true},
        {"frame", false, true, true},
        {"shared_worker", false, false, true},
        {"service_worker", false, false, true},
    };
    const wchar_t* filter = L"https://app.parchway/*";
    const auto context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    // Plays one request from the given origin and tells whether the filter in force caught it.
    // at() throws if the answer has no such entry, so a changed answer format cannot be read as
    // false.
    const auto seen = [](const char* from) {
        return play({{"do", "request"}, {"uri", "https://app.parchway/x"}, {"from", from}})
            .at("filtered")
            .get<bool>();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        ASSERT_EQ(webview_->AddWebResourceRequestedFilter(filter, context), S_OK);
        EXPECT_EQ(seen(c.from), c.old_filter);
        ASSERT_EQ(webview_->RemoveWebResourceRequestedFilter(filter, context), S_OK);
        ASSERT_EQ(newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                      filter, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT),
                  S_OK);
        EXPECT_EQ(seen(c.from), c.documents);
        // Clears the filter just added, so the next check sees only its own. The view itself
        // survives a reset, as the calls that follow on the same pointer still succeed.
        play({{"do", "reset"}});
        ASSERT_EQ(newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                      filter, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
                  S_OK);
        EXPECT_EQ(seen(c.from), c.all);
        play({{"do", "reset"}});
    }
    // A filter for no source kind could never match anything, and it is refused instead of being
    // stored.
    EXPECT_EQ(newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                  filter, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE),
              E_INVALIDARG);
}

// What the engine does and a lenient stand-in would let pass: an apartment of any kind, a Source
// that moves before the document commits, a message of any size, one busy report.
TEST_F(StandinHost, BehavesAsTheEngineWhereAHostCouldGetItWrong) {
    // Starts as success, so the expected code must come from the call on the other thread.
    HRESULT free_threaded = S_OK;
    // The test's thread is already a single-threaded apartment and COM does not let a thread
    // change its kind, so the refusal needs a thread of its own. join() comes before the result is
    // read.
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        auto* done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
        free_threaded = CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, done);
        done->Release();
        CoUninitialize();
    }).join();
    EXPECT_EQ(free_threaded, RPC_E_CHANGED_MODE) << "the engine needs a single-threaded apartment";

    start();
    // Without an answer for the document the navigation below would fail, and the source would
    // never change.
    serve_documents();
    // Reads the source afresh each time and frees the string, so it can be called repeatedly from
    // inside pump_until.
    const auto source = [&] {
        LPWSTR raw = nullptr;
        EXPECT_EQ(webview_->get_Source(&raw), S_OK);
        return take(raw);
    };
    ASSERT_EQ(webview_->Navigate(L"https://app.parchway/next"), S_OK);
    EXPECT_EQ(source(), L"about:blank") << "nothing committed yet";
    ASSERT_TRUE(pump_until([&] { return source() == L"https://app.parchway/next"; }));

    // With a limit of 8, "12345678" just fits and nine characters are refused. The JSON text has
    // only seven digits, but its two quotes count as well, which makes 9.
    play({{"do", "configure"}, {"message_limit", 8}});
    EXPECT_EQ(webview_->PostWebMessageAsString(L"12345678"), S_OK);
    EXPECT_EQ(webview_->PostWebMessageAsString(L"123456789"), E_INVALIDARG);
    EXPECT_EQ(webview_->PostWebMessageAsJson(L"\"1234567\""), E_INVALIDARG);

    int reports = 0;
    EventRegistrationToken token{};
    ASSERT_EQ(
        webview_->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                                        IID_ICoreWebView2ProcessFailedEventHandler,
                                        [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) {
                                            ++reports;
                                            return S_OK;
                                        }),
                                    &token),
        S_OK);
    // Each report is raised separately and before play returns: four reports give a count of 4
    // with no pumping in between, and the browser exit brings it to 5.
    play({{"do", "process_failed"}, {"kind", "render_process_unresponsive"}, {"times", 4}});
    EXPECT_EQ(reports, 4);
    play({{"do", "process_failed"}, {"kind", "browser_process_exited"}});
    EXPECT_EQ(reports, 5);
    // After the browser process has exited, calls on the view fail with an error even though the
    // host still holds a valid pointer.
    LPWSTR after = nullptr;
    EXPECT_EQ(webview_->get_Source(&after), HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
        << "the view is gone with its browser process";
}

// Checks that the body really comes from the stream the host supplied, along with the status,
// reason and headers it chose.
TEST_F(StandinHost, ResponseIsReadFromTheHostsStream) {
    start();
    webview_->AddWebResourceRequestedFilter(L"https://app.parchway/*",
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    ICoreWebView2Environment* environment = environment_.p;
    webview_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [environment](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                Ref<ICoreWebView2WebResourceRequest> request;
                args->get_Request(request.put());
                LPWSTR uri = nullptr;
                request->get_Uri(&uri);
                const std::string body = "<p>" + std::to_string(take(uri).size()) + "</p>";
                // SHCreateMemStream copies the bytes, so the stream stays valid after body goes
                // out of scope. The size leaves out the string's terminator, which would otherwise
                // end up in the response.
                IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                                    static_cast<UINT>(body.size()));
                Ref<ICoreWebView2WebResourceResponse> response;
                environment->CreateWebResourceResponse(stream, 200, L"OK",
                                                       L"Content-Type: text/html", response.put());
                stream->Release();
                return args->put_Response(response.p);
            }),
        &token);
    const json answer = play({{"do", "request"}, {"uri", "https://app.parchway/index"}});
    EXPECT_EQ(answer["response"], json({{"status", 200},
                                        {"reason", "OK"},
                                        {"headers", "Content-Type: text/html"},
                                        {"body", "<p>26</p>"}}));
}

// Goes through four navigations in turn: one the host cancels, one it allows, one it starts itself
// and one that nobody answers. completed counts them, so each wait is tied to its own navigation.
TEST_F(StandinHost, NavigationIsCancelledAndCompletedLater) {
    start();
    serve_documents();
    int completed = 0;
    // Starts as true so that the first expected failure has to be written by the event.
    bool last_success = true;
    EventRegistrationToken starting{}, finished{};
    webview_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                // Cancels whatever lies outside the host's own origin. The closing slash is part
                // of the prefix, so a longer host name that merely begins the same way does not
                // match.
                return args->put_Cancel(take(uri).starts_with(L"https://app.parchway/") ? FALSE
                                                                                        : TRUE);
            }),
        &starting);
    webview_->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                BOOL success = FALSE;
                args->get_IsSuccess(&success);
                last_success = success;
                ++completed;
                return S_OK;
            }),
        &finished);
    // The starting event is raised while the command plays, which is why its answer already knows
    // about the cancellation. A cancelled navigation still completes, without success.
    EXPECT_TRUE(
        play({{"do", "navigate"}, {"uri", "https://elsewhere.example/"}})["cancelled"].get<bool>());
    EXPECT_EQ(completed, 0) << "completion is posted, never raised inside the start";
    ASSERT_TRUE(pump_until([&] { return completed == 1; }));
    EXPECT_FALSE(last_success);
    EXPECT_FALSE(
        play({{"do", "navigate"}, {"uri", "https://app.parchway/book"}})["cancelled"].get<bool>());
    ASSERT_TRUE(pump_until([&] { return completed == 2; }));
    EXPECT_TRUE(last_success);
    LPWSTR source = nullptr;
    ASSERT_EQ(webview_->get_Source(&source), S_OK);
    EXPECT_EQ(take(source), L"https://app.parchway/book");

    // The host's own Navigate starts later, not from inside the call.
    ASSERT_EQ(webview_->Navigate(L"https://app.parchway/next"), S_OK);
    // No messages have been handled since Navigate returned, so the count must still be 2.
    EXPECT_EQ(completed, 2);
    ASSERT_TRUE(pump_until([&] { return completed == 3; }));
    // A malformed address is refused by the call itself and starts nothing: it adds neither a
    // navigation nor an event to the lists checked below.
    EXPECT_EQ(webview_->Navigate(L"not a uri"), E_INVALIDARG);
    // A web address nobody serves fails: the stand-in has no network.
    ASSERT_EQ(webview_->Navigate(L"https://unserved.example/"), S_OK);
    ASSERT_TRUE(pump_until([&] { return completed == 4; }));
    EXPECT_FALSE(last_success);
    const json state = play({{"do", "state"}});
    // The failed navigation never committed, so the source is still that of the last document that
    // did.
    EXPECT_EQ(state["source"], "https://app.parchway/next");
    // Lists only what the host asked for through Navigate. The two addresses played by the driver
    // are missing, and so is the malformed one.
    EXPECT_EQ(state["navigations"],
              json({"https://app.parchway/next", "https://unserved.example/"}));
    // Two documents committed, "book" and "next". The cancelled and the unserved navigation left
    // none.
    EXPECT_EQ(state["documents"].size(), 2u);
    // The order of events for a navigation that commits. The engine records them whether or not
    // the host listens: this test has no handler for SourceChanged, ContentLoading or
    // HistoryChanged.
    const json committed = {"NavigationStarting", "WebResourceRequested", "SourceChanged",
                            "ContentLoading",     "HistoryChanged",       "NavigationCompleted"};
    // Built in the order of the navigations: 2 events for the cancelled one, 6 for each of the two
    // that committed and 2 for the unserved one, 16 in all. The last has no WebResourceRequested
    // because its address is outside the filter.
    json raised = {"NavigationStarting", "NavigationCompleted"};
    raised.insert(raised.end(), committed.begin(), committed.end());
    raised.insert(raised.end(), committed.begin(), committed.end());
    raised.insert(raised.end(), {"NavigationStarting", "NavigationCompleted"});
    EXPECT_EQ(state["raised"], raised);
}

TEST_F(StandinHost, MessagesAsStringOrJson) {
    start();
    // Keeps the result code next to the text, since a message that is not a string is told apart
    // by the code.
    std::vector<std::pair<HRESULT, std::wstring>> seen;
    std::vector<std::wstring> json_seen;
    EventRegistrationToken token{};
    webview_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                LPWSTR text = nullptr;
                // Works only for messages posted as strings. The JSON form is read as well in each
                // case, because it exists for both kinds.
                const HRESULT hr = args->TryGetWebMessageAsString(&text);
                seen.emplace_back(hr, take(text));
                LPWSTR as_json = nullptr;
                args->get_WebMessageAsJson(&as_json);
                json_seen.push_back(take(as_json));
                return S_OK;
            }),
        &token);
    play({{"do", "message"}, {"source", "https://app.parchway/"}, {"text", "h\u00e9\"llo"}});
    play({{"do", "message"}, {"source", "https://app.parchway/"}, {"json", {{"a", 1}}}});
    // Both messages have been delivered by the time play returned, so no pumping is needed before
    // the check.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(S_OK, std::wstring(L"h\u00e9\"llo")));
    // As JSON, a string message gains surrounding quotes and its inner quote is escaped, while the
    // accented letter stays as it is.
    EXPECT_EQ(json_seen[0], L"\"h\u00e9\\\"llo\"");
    // An object is not a string, so the text getter refuses it while the JSON getter gives its
    // compact form.
    EXPECT_EQ(seen[1].first, E_INVALIDARG);
    EXPECT_EQ(json_seen[1], L"{\"a\":1}");

    // Text that does not parse is refused and not recorded, so posted_json below holds a single
    // entry. Strings and JSON are kept in separate lists.
    EXPECT_EQ(webview_->PostWebMessageAsJson(L"{not json"), E_INVALIDARG);
    EXPECT_EQ(webview_->PostWebMessageAsJson(L"{\"b\":2}"), S_OK);
    EXPECT_EQ(webview_->PostWebMessageAsString(L"plain"), S_OK);
    const json state = play({{"do", "state"}});
    EXPECT_EQ(state["posted"], json({"plain"}));
    EXPECT_EQ(state["posted_json"], json({"{\"b\":2}"}));
}

TEST_F(StandinHost, DownloadWaitsForTheDeferralAndWritesWhereTheHostSaid) {
    start();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring chosen = std::wstring(temp) + L"standin-chosen.txt";
    // Removes a file left by an earlier run, so the content read at the end can only come from
    // this download.
    DeleteFileW(chosen.c_str());
    Ref<ICoreWebView2Deferral> pending;
    EventRegistrationToken token{};
    // DownloadStarting was added with this interface, so the handler cannot be registered on the
    // base one.
    Ref<ICoreWebView2_4> view4;
    ASSERT_EQ(webview_->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put())),
              S_OK);
    view4->add_DownloadStarting(
        handler<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [&](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                Ref<ICoreWebView2DownloadOperation> op;
                args->get_DownloadOperation(op.put());
                LPWSTR uri = nullptr;
                op->get_Uri(&uri);
                // The refused download returns before a deferral is taken, so it ends at once and
                // pending stays empty for the next one.
                if (take(uri).ends_with(L"/refused")) return args->put_Cancel(TRUE);
                args->put_Handled(TRUE);
                args->put_ResultFilePath(chosen.c_str());
                // Taking a deferral lets the handler return while the decision stays open. The
                // download goes on only after Complete() is called on it.
                return args->GetDeferral(pending.put());
            }),
        &token);
    const json refused = play({{"do", "download"},
                               {"uri", "https://app.parchway/refused"},
                               {"suggested_path", "C:\\nowhere\\x.txt"},
                               {"content", "x"}});
    EXPECT_TRUE(refused["cancelled"].get<bool>());
    const json deferred = play({{"do", "download"},
                                {"uri", "https://app.parchway/book"},
                                {"suggested_path", "C:\\nowhere\\book.txt"},
                                {"content", "the book"}});
    // While the deferral is open the driver learns nothing but that fact: no path, state or
    // result.
    EXPECT_EQ(deferred, json({{"deferred", true}}));
    ASSERT_NE(pending.p, nullptr);
    EXPECT_EQ(play({{"do", "state"}})["downloads"].size(), 1u) << "only the refused one so far";
    ASSERT_EQ(pending->Complete(), S_OK);
    // A deferral can be completed once. A second call is an error rather than a second download.
    EXPECT_EQ(pending->Complete(), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    const json waited = play({{"do", "wait"}, {"downloads", 2}, {"timeout_ms", 2000}});
    ASSERT_TRUE(waited["ok"].get<bool>());
    // Downloads are listed as they finish, so the refused one is at 0 and the deferred one at 1.
    // The reference points into waited, which has to outlive it.
    const json& done = waited["state"]["downloads"][1];
    EXPECT_EQ(done["state"], "completed");
    EXPECT_TRUE(done["handled"].get<bool>());
    EXPECT_EQ(waited["state"]["downloads"][0]["state"], "cancelled");
    std::ifstream file{std::filesystem::path(chosen)};
    std::stringstream text;
    text << file.rdbuf();
    // Shows that the engine wrote to the path set by the handler and not to the suggested one.
    EXPECT_EQ(text.str(), "the book");
    // Closed first because Windows can refuse to delete a file that is still open.
    file.close();
    DeleteFileW(chosen.c_str());
}

TEST_F(StandinHost, ContextMenuAndNewWindowAnswerWhatTheHostDecided) {
    start();
    Ref<ICoreWebView2_11> view11;
    ASSERT_EQ(
        webview_->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(view11.put())),
        S_OK);
    // Custom menu items are made by the environment, not by the view, and only from this interface
    // on.
    Ref<ICoreWebView2Environment9> environment9;
    ASSERT_EQ(environment_->QueryInterface(IID_ICoreWebView2Environment9,
                                           reinterpret_cast<void**>(environment9.put())),
              S_OK);
    Ref<ICoreWebView2ContextMenuItem> read_aloud;
    ASSERT_EQ(
        environment9->CreateContextMenuItem(
            L"Read aloud", nullptr, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND, read_aloud.put()),
        S_OK);
    int selected = 0;
    EventRegistrationToken picked{};
    read_aloud->add_CustomItemSelected(handler<ICoreWebView2CustomItemSelectedEventHandler>(
                                           IID_ICoreWebView2CustomItemSelectedEventHandler,
                                           [&](ICoreWebView2ContextMenuItem*, IUnknown*) {
                                               ++selected;
                                               return S_OK;
                                           }),
                                       &picked);
    // The handler borrows the pointer, and read_aloud keeps the item alive until the test ends.
    ICoreWebView2ContextMenuItem* custom = read_aloud.p;
    EventRegistrationToken menu{}, popup{};
    view11->add_ContextMenuRequested(
        handler<ICoreWebView2ContextMenuRequestedEventHandler>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [custom](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                Ref<ICoreWebView2ContextMenuItemCollection> items;
                args->get_MenuItems(items.put());
                UINT32 count = 0;
                items->get_Count(&count);
                // Goes from the end because removing an entry shifts those after it down. With 3
                // items it visits 2, 1 and 0; the unsigned index is tested before it is
                // decremented, so an empty menu is skipped without wrapping.
                for (UINT32 i = count; i-- > 0;) {
                    Ref<ICoreWebView2ContextMenuItem> item;
                    items->GetValueAtIndex(i, item.put());
                    LPWSTR name = nullptr;
                    item->get_Name(&name);
                    // Matches the item's name and not its label: the name is "inspect" where the
                    // label reads "Inspect".
                    if (take(name) == L"inspect") items->RemoveValueAtIndex(i);
                }
                Ref<ICoreWebView2ContextMenuItem> beyond;
                EXPECT_EQ(items->GetValueAtIndex(99, beyond.put()), E_INVALIDARG);
                // Two items are left after the removal, so 9 lies beyond the end. Neither failed
                // call may change the menu.
                EXPECT_EQ(items->InsertValueAtIndex(9, custom), E_INVALIDARG);
                // Index 0 puts the host's item before all the others, which gives the order
                // custom, copy, separator checked below.
                return items->InsertValueAtIndex(0, custom);
            }),
        &menu);
    const json answer = play({{"do", "context_menu"},
                              {"items",
                               {{{"name", "copy"}, {"label", "Copy"}},
                                {{"name", "separator"}, {"kind", "separator"}},
                                {{"name", "inspect"}, {"label", "Inspect"}}}},
                              {"select", "Read aloud"}});
    // An item made by the host reports the name "custom" and is recognised by its label, which is
    // also what "select" picks by.
    EXPECT_EQ(answer["items"], json({"custom", "copy", "separator"}));
    EXPECT_EQ(answer["labels"][0], "Read aloud");
    EXPECT_FALSE(answer["handled"].get<bool>());
    EXPECT_EQ(answer["chosen"], "Read aloud");
    EXPECT_EQ(selected, 0) << "the choice is told once the menu has closed";
    ASSERT_TRUE(pump_until([&] { return selected == 1; }));

    webview_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                // Marking the request as handled stops the engine from opening a window of its
                // own. For other addresses it stays unhandled and a window opens.
                return args->put_Handled(take(uri).starts_with(L"https://app"));
            }),
        &popup);
    EXPECT_EQ(play({{"do", "new_window"}, {"uri", "https://app.parchway/x"}}),
              json({{"handled", true}, {"new_window_set", false}, {"window_opened", false}}));
    EXPECT_TRUE(
        play({{"do", "new_window"}, {"uri", "https://elsewhere/"}})["window_opened"].get<bool>());
}

// Covers a driver that is not on the host's thread: play is called elsewhere, yet the handler has
// to run where the view was created.
TEST_F(StandinHost, DriverOnAnotherThreadRunsTheHandlersOnTheUiThread) {
    start();
    const DWORD ui = GetCurrentThreadId();
    DWORD handled_on = 0;
    EventRegistrationToken token{};
    webview_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [&](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs*) {
                handled_on = GetCurrentThreadId();
                return sender->PostWebMessageAsString(L"pong");
            }),
        &token);
    json waited;
    // Atomic because the driver sets it while the UI thread polls it. waited needs no such care,
    // as it is read only after the join.
    std::atomic<bool> finished{false};
    std::thread driver([&] {
        play({{"do", "message"}, {"source", "https://app.parchway/"}, {"text", "ping"}});
        // Waits for the host's reply instead of assuming it. Its limit of 2 seconds is shorter
        // than the 3 seconds of pump_until, so a missing reply shows up as a failed answer rather
        // than a stuck test.
        waited = play({{"do", "wait"}, {"posted", 1}, {"timeout_ms", 2000}});
        finished = true;
    });
    // The UI thread has to keep pumping here. Joining at once would block the very thread that
    // must run the handler.
    const bool done = pump_until([&] { return finished.load(); });
    // Joined before any assertion that can return, because destroying a std::thread that is still
    // joinable ends the process.
    driver.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(handled_on, ui);
    EXPECT_TRUE(waited["ok"].get<bool>());
    EXPECT_EQ(waited["state"]["posted"], json({"pong"}));
    // The engine lists calls made off its thread, and the reply sent from inside the handler must
    // not be among them.
    EXPECT_TRUE(waited["state"]["wrong_thread"].empty());
}

TEST_F(StandinHost, CloseReleasesHandlersAndRefusesLaterCalls) {
    start();
    // Starts as a kind different from the one reported later, so the comparison proves that the
    // event filled it in.
    COREWEBVIEW2_PROCESS_FAILED_KIND failed =
        COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    auto* counted = handler<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return args->get_ProcessFailedKind(&failed);
        });
    EventRegistrationToken token{};
    ASSERT_EQ(webview_->add_ProcessFailed(counted, &token), S_OK);
    // One reference is the test's and the other belongs to the registration.
    EXPECT_EQ(counted->refs(), 2u) << "held while registered";
    EXPECT_EQ(play({{"do", "state"}})["handlers"]["ProcessFailed"], 1);
    auto* removed = handler<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) { return S_OK; });
    // Each registration has its own token. Removing this one leaves the first in place, as the
    // report that follows still reaches it.
    EventRegistrationToken removed_token{};
    ASSERT_EQ(webview_->add_ProcessFailed(removed, &removed_token), S_OK);
    ASSERT_EQ(webview_->remove_ProcessFailed(removed_token), S_OK);
    EXPECT_EQ(removed->refs(), 1u) << "released on remove";
    removed->Release();
    play({{"do", "process_failed"}, {"kind", "render_process_unresponsive"}});
    EXPECT_EQ(failed, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);

    Ref<ICoreWebView2Settings> settings;
    ASSERT_EQ(webview_->get_Settings(settings.put()), S_OK);
    settings->put_AreDevToolsEnabled(FALSE);
    // Starts as FALSE so that a true value must have been written by the getter.
    BOOL scripts = FALSE;
    settings->get_IsScriptEnabled(&scripts);
    EXPECT_TRUE(scripts) << "unset settings read as the engine's defaults";
    // Only the settings the host changed are listed; reading the script setting did not add it.
    EXPECT_EQ(play({{"do", "state"}})["settings"], json({{"AreDevToolsEnabled", false}}));

    // A method the engine does not provide answers E_NOTIMPL and leaves its name in the state, so
    // a test can find out what a host tried to use.
    EXPECT_EQ(webview_->OpenDevToolsWindow(), E_NOTIMPL);
    EXPECT_EQ(play({{"do", "state"}})["not_implemented"],
              json({"ICoreWebView2_22 OpenDevToolsWindow"}));

    // The pointer is used directly from a second thread, without marshalling. The engine notices
    // the foreign thread and refuses the call instead of serving it.
    HRESULT elsewhere = S_OK;
    std::thread([&] {
        LPWSTR source = nullptr;
        elsewhere = webview_->get_Source(&source);
    }).join();
    EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);

    ASSERT_EQ(controller_->Close(), S_OK);
    // Closing drops the registration's reference. The test's own one is still there, which is why
    // the count can be read at all.
    EXPECT_EQ(counted->refs(), 1u) << "released when the view closed";
    counted->Release();
    LPWSTR source = nullptr;
    // Both the view and its controller refuse calls after Close, although the references held by
    // the fixture keep the objects themselves alive.
    EXPECT_EQ(webview_->get_Source(&source), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(controller_->put_IsVisible(FALSE), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_TRUE(play({{"do", "state"}})["controller"]["closed"].get<bool>());
    // Released by hand and set to null, so that TearDown does not close the controller a second
    // time and the Ref does not release it again.
    controller_.p->Release();
    controller_.p = nullptr;
}

}  // namespace
