/*
 * Keeps one shared state record and brings work onto the UI thread through a message-only window.
 * become_ui_thread makes that window; from then on post queues closures to run in later messages,
 * while on_ui sends a command and blocks until handle_command has answered. Both arrive in the
 * same window procedure, which turns standard exceptions into recorded data. Around this, guard
 * refuses host calls by thread and by closing, Events owns references to the host's handlers, and
 * snapshot copies the record into JSON for the driver. post needs the window, so become_ui_thread
 * has to come first.
 */
#include "engine.hpp"

#include "slot_names.hpp"
#include "view.hpp"

#include <cstdint>
#include <cstdio>

#include <deque>
#include <mutex>
#include <stdexcept>

namespace standin {

namespace {

// kRunPosted carries nothing, its closure waits in the queue; kRunCommand carries a CommandCall
// pointer in lparam.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kRunCommand = WM_APP + 2;

std::mutex queue_mutex;
std::deque<std::function<void()>> queue;

// Lives on the stack of the thread blocked in on_ui, so both the pointer and the answer stay valid
// while the window procedure uses them.
struct CommandCall {
    const nlohmann::json* command;
    nlohmann::json answer;
};

// One kRunPosted message runs one closure, so closures run in the order they were pushed, each in
// its own message.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunPosted) {
        std::function<void()> work;
        {
            // The lock covers only the pop. The work may call post itself, which takes this same
            // non-recursive mutex.
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) return 0;
            work = std::move(queue.front());
            queue.pop_front();
        }
        try {
            work();
        } catch (const std::exception& e) {
            // Nothing may unwind through the window procedure; the test sees it in the state.
            state().errors.push_back(e.what());
        }
        return 0;
    }
    if (message == kRunCommand) {
        auto* call = reinterpret_cast<CommandCall*>(lparam);
        try {
            call->answer = handle_command(*call->command);
        } catch (const std::exception& e) {
            // The exception travels back as data, and on_ui throws it again on the sending thread.
            call->answer = {{"error", e.what()}};
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Built on first use. A reset assigns over this object instead of replacing it, so references to
// it stay valid.
State& state() {
    static State s;
    return s;
}

void become_ui_thread() {
    State& s = state();
    const DWORD thread = GetCurrentThreadId();
    // A repeated call on the same thread keeps the window; a call from another thread makes a new
    // one there.
    if (s.window && s.ui_thread == thread) return;
    // As a static's initialiser this runs once in the process, since registering the same class
    // name twice fails.
    static const wchar_t* class_name = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ParchwayStandinEngine";
        RegisterClassW(&wc);
        return L"ParchwayStandinEngine";
    }();
    s.window = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    s.ui_thread = thread;
}

bool on_ui_thread() { return state().ui_thread == GetCurrentThreadId(); }

// The closure is queued before the message is sent, so the window procedure finds it there when
// the message arrives.
void post(std::function<void()> work) {
    {
        std::lock_guard lock(queue_mutex);
        queue.push_back(std::move(work));
    }
    PostMessageW(state().window, kRunPosted, 0, 0);
}

// Sends the command to the window's thread, which has to be pumping messages for the call to
// return. Failures look the same on both paths: a direct call lets the exception through, a sent
// one rebuilds it from the "error" member. A state snapshot has "errors" but no "error" at the
// top, so it passes as an answer.
nlohmann::json on_ui(const nlohmann::json& command) {
    const State& s = state();
    // Before any environment, or once the UI thread has gone, the caller's thread will do.
    if (!s.window || on_ui_thread() || !IsWindow(s.window)) return handle_command(command);
    CommandCall call{&command, {}};
    SendMessageW(s.window, kRunCommand, 0, reinterpret_cast<LPARAM>(&call));
    if (call.answer.is_object() && call.answer.contains("error"))
        throw std::runtime_error(call.answer["error"].get<std::string>());
    return call.answer;
}

void record_not_implemented(const char* interface_name, std::size_t slot) {
    state().not_implemented.push_back(std::string(interface_name) + " " +
                                      slot_name(interface_name, slot));
}

void record_raised(const std::string& event) { state().raised.push_back(event); }

// Takes +1 before a call into the host and -1 after it. Adding instead of setting a flag lets
// nested calls count: an event raised inside another gives 2.
void calling_host(int step) { state().calling_host += step; }

// The thread check comes first, so a call from elsewhere is logged and refused before the closing
// state is looked at. The object must begin with its ComObject part, because the cast adjusts
// nothing.
HRESULT guard(const void* object, const char* method) {
    State& s = state();
    if (!on_ui_thread()) {
        s.wrong_thread.push_back(method);
        return RPC_E_WRONG_THREAD;
    }
    // This only logs the call; whether it is refused depends on the next check.
    if (s.in_close) s.during_close.push_back(method);
    if (reinterpret_cast<const ComObject*>(object)->ends_with_view && s.closed)
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return S_OK;
}

std::string hex_color(const COREWEBVIEW2_COLOR& c) {
    // One '#', eight hex digits and the terminator make ten. R 255, G 0, B 16, A 128 gives
    // "#ff001080".
    char text[10];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", c.R, c.G, c.B, c.A);
    return text;
}

// The keys are also the names a wait command looks up, so renaming one breaks the waits that use
// it. Optional values the host never set come out as null, which keeps "not set" apart from false
// or an empty string.
nlohmann::json snapshot() {
    const State& s = state();
    using nlohmann::json;
    json out;
    out["loader_calls"] = s.loader_calls;
    out["browser_folder"] = s.browser_folder ? json(*s.browser_folder) : json(nullptr);
    out["user_data_folder"] = s.user_data_folder ? json(*s.user_data_folder) : json(nullptr);
    out["environment_options"] = s.environment_options;
    out["options"] = s.options;
    out["errors"] = s.errors;
    out["parent_window"] = reinterpret_cast<std::uintptr_t>(s.parent_window);
    out["ready"] = s.ready;
    out["controller"] = {
        {"bounds", {s.bounds.left, s.bounds.top, s.bounds.right, s.bounds.bottom}},
        {"visible", s.visible},
        {"background", s.background ? json(hex_color(*s.background)) : json(nullptr)},
        {"created_with", s.created_with},
        {"zoom", s.zoom},
        {"closed", s.closed},
        {"parent_moves", s.parent_moves},
        {"allow_external_drop", s.external_drop ? json(*s.external_drop) : json(nullptr)},
        {"focus", s.focus}};
    out["settings"] = s.settings;
    out["navigations"] = s.navigations;
    out["strings"] = s.strings;
    out["source"] = s.source;
    out["title"] = s.title;
    out["raised"] = s.raised;
    out["scripts"] = json::array();
    for (const auto& script : s.scripts) out["scripts"].push_back(script.second);
    out["executed"] = s.executed;
    out["filters"] = json::array();
    for (const Filter& f : s.filters)
        out["filters"].push_back(
            {{"uri", utf8(f.uri)},
             {"context", static_cast<int>(f.context)},
             {"source_kinds", f.source_kinds ? json(*f.source_kinds) : json(nullptr)}});
    out["posted"] = s.posted;
    out["posted_json"] = s.posted_json;
    out["handlers"] = handler_counts();
    out["downloads"] = s.downloads;
    out["responses"] = s.responses;
    out["documents"] = s.documents;
    out["new_windows"] = s.new_windows;
    out["context_menus"] = s.context_menus;
    out["completed_navigations"] = s.completed_navigations;
    out["stops"] = s.stops;
    out["reloads"] = s.reloads;
    out["not_implemented"] = s.not_implemented;
    out["wrong_thread"] = s.wrong_thread;
    out["calling_host"] = s.calling_host;
    out["handlers_at_close"] = s.handlers_at_close;
    out["during_close"] = s.during_close;
    return out;
}

// One counter serves all Events objects, so a token is never repeated between events or objects,
// and 0 is never given out. The list holds a reference until remove or clear.
INT64 Events::add(const std::string& event, IUnknown* handler) {
    static INT64 next = 1;
    add_ref(handler);
    handlers_[event].emplace_back(next, handler);
    return next++;
}

void Events::remove(const std::string& event, INT64 token) {
    auto found = handlers_.find(event);
    if (found == handlers_.end()) return;
    auto& list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == token) {
            // The entry leaves the list before its release, which may run host code that changes
            // the same list.
            IUnknown* handler = it->second;
            list.erase(it);
            release(handler);
            return;
        }
}

// Returns a copy with one extra reference per handler, which the caller must release. Handlers may
// then be removed while the copy is being walked.
std::vector<IUnknown*> Events::take(const std::string& event) const {
    std::vector<IUnknown*> out;
    auto found = handlers_.find(event);
    if (found == handlers_.end()) return out;
    for (const auto& entry : found->second) {
        add_ref(entry.second);
        out.push_back(entry.second);
    }
    return out;
}

// remove can leave an empty list under an event's name; such events are left out.
std::map<std::string, std::size_t> Events::counts() const {
    std::map<std::string, std::size_t> out;
    for (const auto& [event, list] : handlers_)
        if (!list.empty()) out[event] = list.size();
    return out;
}

void Events::clear() {
    // Released after the map is emptied: a handler's release may reach back into the engine.
    auto gone = std::move(handlers_);
    handlers_.clear();
    for (auto& [event, list] : gone)
        for (auto& entry : list) release(entry.second);
}

// The caller owns the copy and frees it with CoTaskMemFree. On failure *out is not written.
HRESULT hand_out(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}

// The first call measures, the second fills. Passing the length keeps the terminator out of the
// count, and the empty case returns early because the API rejects a length of zero. One "é" gives
// n = 2.
std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace standin
