#pragma once
// Whole-file reads and writes for tests that set up folders and look at what a run left there.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace parchway::testing {

// Makes the missing parent folders, so a fixture can name any path inside its temporary folder.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// For tests where a missing file is itself the result being checked.
inline std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing file reads as empty text.
inline std::string read_file(const std::filesystem::path& path) {
    return read_file_if_present(path).value_or(std::string());
}

}  // namespace parchway::testing
