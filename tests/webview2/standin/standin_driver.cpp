/*
 * Passes a command as JSON text to the standin_play export of WebView2Loader.dll and parses the
 * text it writes back. The export is looked up on the first call and kept for later ones. An error
 * answer becomes a std::runtime_error.
 */
#include "tests/webview2/standin/standin_driver.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace parchway::standin {

namespace {

using Play = size_t (*)(const char*, char*, size_t);

Play find_play() {
    HMODULE loader = GetModuleHandleW(L"WebView2Loader.dll");
    if (!loader) loader = LoadLibraryW(L"WebView2Loader.dll");
    if (!loader) throw std::runtime_error("WebView2Loader.dll is not loaded");
    auto* entry = GetProcAddress(loader, "standin_play");
    if (!entry) throw std::runtime_error("WebView2Loader.dll is not the stand-in engine");
    return reinterpret_cast<Play>(reinterpret_cast<void*>(entry));
}

}  // namespace

nlohmann::json play(const nlohmann::json& command) {
    // If find_play throws, the static stays uninitialised and the next call looks again.
    static const Play entry = find_play();
    const std::string text = command.dump();
    // One call only: playing a command twice would raise its event twice, and a snapshot may
    // grow between two calls.
    std::string answer(std::size_t{16} << 20, '\0');
    const std::size_t n = entry(text.c_str(), answer.data(), answer.size());
    // A count equal to the buffer size is refused as well, so 16777216 bytes already throws.
    if (n >= answer.size())
        throw std::runtime_error("the stand-in's answer is larger than " +
                                 std::to_string(answer.size()) + " bytes");
    answer.resize(n);
    nlohmann::json out = nlohmann::json::parse(answer);
    if (out.is_object() && out.contains("error"))
        throw std::runtime_error(out["error"].get<std::string>());
    return out;
}

}  // namespace parchway::standin
