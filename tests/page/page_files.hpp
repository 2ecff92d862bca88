#pragma once
// Small helpers for the page tests: a temporary folder, whole-file reads and writes, stamped pages.
#include <string>
#include <string_view>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway::testing {

// A small page in the shape the publishing step writes, with the given stamp line.
inline std::string page_with_line(std::string_view stamp_line) {
    return std::string("<!doctype html>\n<html>\n<head>\n<script>\n") + std::string(stamp_line) +
           "\n</script>\n</head>\n<body><p>Parchway</p></body>\n</html>\n";
}
// The build stamp of the n-th second of 14 December 2026 (n below 86,400): later n, later build.
inline std::string stamp_no(int n) {
    const auto two = [](int v) {
        return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
    };
    return "20261214T" + two(n / 3600) + two(n / 60 % 60) + two(n % 60) + "Z";
}
inline std::string page_stamped(std::string_view stamp) {
    return page_with_line("const BUILD_ID = '" + std::string(stamp) + "';");
}

}  // namespace parchway::testing
