#pragma once
// Small helpers for the page tests: a temporary folder and whole-file reads and writes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/support/temp_dir.hpp"

namespace parchway::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small page in the shape the publishing step writes, with the given stamp line.
inline std::string page_with_line(std::string_view stamp_line) {
    return std::string("<!doctype html>\n<html>\n<head>\n<script>\n") + std::string(stamp_line) +
           "\n</script>\n</head>\n<body><p>Parchway</p></body>\n</html>\n";
}
inline std::string page_stamped(std::string_view stamp) {
    return page_with_line("const BUILD_ID = '" + std::string(stamp) + "';");
}

}  // namespace parchway::testing
