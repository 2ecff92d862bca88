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
inline std::string page_stamped(std::string_view stamp) {
    return page_with_line("const BUILD_ID = '" + std::string(stamp) + "';");
}

}  // namespace parchway::testing
