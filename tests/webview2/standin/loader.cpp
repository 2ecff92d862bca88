// The loader's exports the host links against, and the test's driver entry.
#include "view.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using standin::state;

namespace {

// The exports call this before checking anything, so refused calls appear in the list too.
void record(const char* call) { state().loader_calls.push_back(call); }

nlohmann::json read_options(ICoreWebView2EnvironmentOptions* options);

// Checks the call at once but delivers the environment later: S_OK only promises that the handler
// will be invoked from a posted closure. Each refusal returns before become_ui_thread, leaving
// nothing changed except the recorded call.
HRESULT create_environment(const char* call, PCWSTR browser_folder, PCWSTR user_data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record(call);
    if (!handler) return E_POINTER;
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return CO_E_NOTINITIALIZED;
    // The engine lives in a single-threaded apartment and calls back on its thread alone.
    if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
    standin::State& s = state();
    // An unset version plays a machine without the browser; the version exports give the same
    // error.
    if (!s.browser_version) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Has to precede post below, which sends its message to the window made here.
    standin::become_ui_thread();
    // A null folder is kept as unset and an empty string as an empty string, so the test can tell
    // them apart.
    s.browser_folder = browser_folder ? std::optional(standin::utf8(browser_folder)) : std::nullopt;
    s.user_data_folder =
        user_data_folder ? std::optional(standin::utf8(user_data_folder)) : std::nullopt;
    s.environment_options = options != nullptr;
    s.options = options ? read_options(options) : nlohmann::json::object();
    // The closure outlives this call, so it holds its own reference to the handler and drops it as
    // its last step.
    standin::add_ref(standin::unknown(handler));
    standin::post([handler] {
        // Read when the closure runs, so a configure that arrives before then still decides the
        // result.
        const HRESULT result = state().environment_result;
        standin::calling_host(1);
        if (FAILED(result)) {
            handler->lpVtbl->Invoke(handler, result, nullptr);
        } else {
            // The reference made here is released right after Invoke; a host that wants the
            // environment longer must add its own during the call.
            standin::Environment* environment = standin::make_environment();
            handler->lpVtbl->Invoke(handler, S_OK,
                                    standin::as<ICoreWebView2Environment>(environment));
            standin::release(environment);
        }
        standin::calling_host(-1);
        standin::release(standin::unknown(handler));
    });
    return S_OK;
}

// The loader reads the host's options through their interface, taking the strings it is given
// (the host allocates them with CoTaskMemAlloc; the loader frees them).
nlohmann::json read_options(ICoreWebView2EnvironmentOptions* options) {
    nlohmann::json out = nlohmann::json::object();
    // Takes the getter as a vtable entry so the string properties share one path. A failing getter
    // leaves its error code under its name and the reading goes on.
    const auto text = [&](const char* name, HRESULT(STDMETHODCALLTYPE * get)(
                                                ICoreWebView2EnvironmentOptions*, LPWSTR*)) {
        LPWSTR value = nullptr;
        const HRESULT hr = get(options, &value);
        if (FAILED(hr)) {
            out[name] = {{"error", static_cast<long>(hr)}};
            return;
        }
        // A getter that succeeds without giving a string leaves value null. That is recorded as
        // JSON null, and CoTaskMemFree accepts a null pointer.
        out[name] = value ? nlohmann::json(standin::utf8(value)) : nlohmann::json(nullptr);
        CoTaskMemFree(value);
    };
    text("AdditionalBrowserArguments", options->lpVtbl->get_AdditionalBrowserArguments);
    text("Language", options->lpVtbl->get_Language);
    text("TargetCompatibleBrowserVersion", options->lpVtbl->get_TargetCompatibleBrowserVersion);
    BOOL single_sign_on = FALSE;
    // Unlike the strings, a failure here simply leaves the key out.
    if (SUCCEEDED(
            options->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(options, &single_sign_on)))
        out["AllowSingleSignOnUsingOSPrimaryAccount"] = single_sign_on != FALSE;
    return out;
}

// An array waits for at least that many entries; an object for each of the members named.
bool holds(const nlohmann::json& snapshot, const nlohmann::json& command) {
    // Only the keys in the command are compared; the rest of the snapshot is ignored.
    // {"navigations": 2, "controller": {"visible": true}} holds with three navigations and a
    // visible controller, whatever its bounds are.
    for (const auto& [key, wanted] : command.items()) {
        if (key == "do" || key == "timeout_ms") continue;
        // A misspelled name fails at once instead of running into the timeout.
        if (!snapshot.contains(key)) throw std::runtime_error("nothing to wait for named " + key);
        const auto& have = snapshot[key];
        // Nested objects recurse, arrays compare their length with the wanted number, and
        // everything else must be equal.
        if (have.is_object() && wanted.is_object()) {
            if (!holds(have, wanted)) return false;
        } else if (have.is_array() ? have.size() < wanted.get<std::size_t>() : have != wanted) {
            return false;
        }
    }
    return true;
}

// Polls on the caller's thread; on the UI thread itself it pumps messages meanwhile, so that what
// the host and the engine posted goes on.
nlohmann::json wait(const nlohmann::json& command) {
    // The steady clock keeps the timeout independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(command.value("timeout_ms", 5000));
    for (;;) {
        // Goes through on_ui so that, once there is a window, the state is read on its thread.
        nlohmann::json snapshot = standin::on_ui({{"do", "state"}});
        // The condition is tested before the deadline, so a timeout of 0 still gets one look.
        // Running out of time is no error: the answer has ok false and the last state seen.
        const bool ok = holds(snapshot, command);
        if (ok || std::chrono::steady_clock::now() >= deadline)
            return {{"ok", ok}, {"state", std::move(snapshot)}};
        // On the UI thread, closures from post run only when messages are dispatched, so sleeping
        // alone would hold up the very thing waited for.
        if (state().window && standin::on_ui_thread()) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

extern "C" {

// The out pointer is cleared before the version is looked up, so a caller that ignores the error
// finds null there.
HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                                    LPWSTR* versionInfo) {
    record("GetAvailableCoreWebView2BrowserVersionString");
    (void)browserExecutableFolder;
    if (!versionInfo) return E_POINTER;
    *versionInfo = nullptr;
    if (!state().browser_version) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return standin::hand_out(standin::wide(*state().browser_version), versionInfo);
}

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionStringWithOptions(
    PCWSTR browserExecutableFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    LPWSTR* versionInfo) {
    record("GetAvailableCoreWebView2BrowserVersionStringWithOptions");
    (void)browserExecutableFolder;
    (void)environmentOptions;
    if (!versionInfo) return E_POINTER;
    *versionInfo = nullptr;
    if (!state().browser_version) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return standin::hand_out(standin::wide(*state().browser_version), versionInfo);
}

// Compares number by number, not as text: "99.0" is below "120.0", although as strings it would
// sort after it.
HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result) {
    record("CompareBrowserVersions");
    if (!result) return E_POINTER;
    // Splits a version into its numbers; returns false for null, for an empty part and for
    // anything but digits.
    const auto parts = [](PCWSTR text, std::vector<unsigned long>& out) {
        if (!text) return false;
        std::wstring_view rest(text);
        // An optional channel name after a space ("120.0.0.0 beta") does not count.
        rest = rest.substr(0, rest.find(L' '));
        while (!rest.empty()) {
            const auto dot = rest.find(L'.');
            const std::wstring_view part = rest.substr(0, dot);
            // Nine digits at most keep the value within a 32-bit unsigned long, so std::stoul
            // cannot throw for range.
            if (part.empty() || part.size() > 9 ||
                !std::all_of(part.begin(), part.end(),
                             [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
                return false;
            out.push_back(std::stoul(std::wstring(part)));
            if (dot == std::wstring_view::npos) break;
            rest.remove_prefix(dot + 1);
            // Rejects a trailing dot: for "120." the remainder is now empty, and the loop would
            // otherwise end as if the text were complete.
            if (rest.empty()) return false;
        }
        // Nothing was read when the text was empty or began with a space.
        return !out.empty();
    };
    std::vector<unsigned long> a, b;
    if (!parts(version1, a) || !parts(version2, b)) return E_INVALIDARG;
    a.resize(std::max(a.size(), b.size()));
    b.resize(a.size());
    *result = a < b ? -1 : (a == b ? 0 : 1);
    return S_OK;
}

HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    return create_environment("CreateCoreWebView2EnvironmentWithOptions", browserExecutableFolder,
                              userDataFolder, environmentOptions, environmentCreatedHandler);
}

HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    return create_environment("CreateCoreWebView2Environment", nullptr, nullptr, nullptr,
                              environmentCreatedHandler);
}

// Returns the answer's full length without the terminator, even when the buffer was too small, so
// a result of size or more means the text was cut. Calling again runs the command again.
size_t standin_play(const char* command_json, char* out, size_t size) {
    nlohmann::json answer;
    try {
        // Null becomes an empty text, which fails to parse and so ends as an "error" answer like
        // other failures here.
        const nlohmann::json command = nlohmann::json::parse(command_json ? command_json : "");
        // wait stays on the caller's thread and asks for the state repeatedly; handle_command has
        // no such command.
        answer = command.value("do", "") == "wait" ? wait(command) : standin::on_ui(command);
    } catch (const std::exception& e) {
        answer = {{"error", e.what()}};
    }
    // Invalid UTF-8 in a recorded string is replaced, because dump would otherwise throw here,
    // outside the try block.
    const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (out && size > 0) {
        // One byte is kept for the terminator: with size 8, a 20-byte answer gives 7 bytes and the
        // null.
        const std::size_t n = std::min(text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

}  // extern "C"
