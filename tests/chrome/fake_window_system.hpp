#pragma once
// A scripted desktop for the darkening: windows of this and other processes, which attribute
// numbers the "DWM" accepts, a clock that moves only when slept on, and a log of every call.
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "chrome/window_system.hpp"

namespace parchway::testing {

inline constexpr std::uint32_t OWN_PID = 4242;
inline constexpr std::uint32_t OTHER_PID = 777;

struct FakeWindow {
    WindowHandle handle;
    std::uint32_t pid;
    bool visible;
    std::string title;
    bool owner_unreadable = false;
};

class FakeWindowSystem final : public WindowSystem {
public:
    std::vector<FakeWindow> windows;
    std::set<std::uint32_t> accepted_attributes{DWMWA_USE_IMMERSIVE_DARK_MODE};
    // Runs before each enumeration, given its number (1 for the first), so that windows can
    // come, go or change while the darkening waits.
    std::function<void(int enumeration, FakeWindowSystem&)> before_enumeration;

    // Every call in order: "enumerate", "owner 3", "visible 3", "attribute 3 20 refused",
    // "show 3 0", "sleep 100ms".
    std::vector<std::string> calls;
    int enumerations = 0;
    Clock::time_point clock{};

    FakeWindow& add(WindowHandle handle, std::uint32_t pid, bool visible,
                    std::string title = "Parchway") {
        windows.push_back({handle, pid, visible, std::move(title)});
        return windows.back();
    }

    FakeWindow* find(WindowHandle handle) {
        for (auto& w : windows)
            if (w.handle == handle) return &w;
        return nullptr;
    }

    // The calls on `handle`, without the handle: {"owner", "visible", "attribute 20 accepted"}.
    std::vector<std::string> calls_on(WindowHandle handle) const {
        const std::string id = std::to_string(handle);
        std::vector<std::string> out;
        for (const auto& call : calls) {
            const auto first = call.find(' ');
            if (first == std::string::npos) continue;
            const auto second = call.find(' ', first + 1);
            const std::string named = call.substr(first + 1, second - first - 1);
            if (named != id) continue;
            out.push_back(call.substr(0, first) +
                          (second == std::string::npos ? "" : call.substr(second)));
        }
        return out;
    }

    // Calls that change a window: the attribute and show calls, in order.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call.starts_with("attribute") || call.starts_with("show")) out.push_back(call);
        return out;
    }

    Clock::duration elapsed() const { return clock - Clock::time_point{}; }

    std::uint32_t current_process_id() override { return OWN_PID; }

    void enum_windows(const std::function<bool(WindowHandle)>& visit) override {
        ++enumerations;
        if (before_enumeration) before_enumeration(enumerations, *this);
        calls.push_back("enumerate");
        // A copy, so that a visitor which changes the desktop cannot upset the walk.
        const std::vector<FakeWindow> snapshot = windows;
        for (const auto& w : snapshot)
            if (!visit(w.handle)) break;
    }

    void window_process_id(WindowHandle window, std::uint32_t* owner) override {
        calls.push_back("owner " + std::to_string(window));
        const FakeWindow* w = find(window);
        if (w != nullptr && !w->owner_unreadable) *owner = w->pid;
    }

    bool is_window_visible(WindowHandle window) override {
        calls.push_back("visible " + std::to_string(window));
        const FakeWindow* w = find(window);
        return w != nullptr && w->visible;
    }

    std::int32_t set_window_attribute(WindowHandle window, std::uint32_t attribute,
                                      const void* value, std::uint32_t size) override {
        std::int32_t on = 0;
        if (size == sizeof on) std::memcpy(&on, value, sizeof on);
        const bool accepted = size == 4 && on == 1 && accepted_attributes.contains(attribute);
        calls.push_back("attribute " + std::to_string(window) + " " + std::to_string(attribute) +
                        (accepted ? " accepted" : " refused"));
        // E_INVALIDARG, as a system that does not know the attribute answers.
        return accepted ? 0 : static_cast<std::int32_t>(0x80070057U);
    }

    void show_window(WindowHandle window, int command) override {
        calls.push_back("show " + std::to_string(window) + " " + std::to_string(command));
        if (FakeWindow* w = find(window)) w->visible = command != SHOW_HIDE;
    }

    Clock::time_point now() override { return clock; }

    void sleep(Clock::duration duration) override {
        calls.push_back(
            "sleep " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
            "ms");
        clock += duration;
    }
};

}  // namespace parchway::testing
