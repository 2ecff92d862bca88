#pragma once
// Paths held as text are UTF-8 on every system. On Windows a plain narrow string stands for the
// ANSI code page, which cannot hold a folder named in another script, so text and paths cross
// over through char8_t there.
#include <filesystem>
#include <string>
#include <string_view>

namespace parchway {

inline std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

inline std::string utf8_of(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

}  // namespace parchway
