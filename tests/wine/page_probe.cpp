// The page download driven from a command line, for tests that run it where the test itself
// cannot live: the Windows build under Wine, against the Linux publishing fake on the loopback.
//
//   page_probe [--ca <file>] <url>
//
// It prints one JSON line: {"ok":true,"bytes":N} or {"ok":false,"error":"..."} with the
// download's own failure text. Exit status 0 with a line printed, 2 for bad arguments.
#include <exception>
#include <iostream>
#include <string>

#include "base/json.hpp"
#include "page/http_get.hpp"

int main(int argc, char** argv) {
    parchway::HttpOptions options;
    int at = 1;
    if (argc == 4 && std::string(argv[1]) == "--ca") {
        options.ca_file = argv[2];
        at = 3;
    }
    if (argc != at + 1) {
        std::cerr << "usage: page_probe [--ca <file>] <url>\n";
        return 2;
    }
    parchway::Json result;
    try {
        result = {{"ok", true}, {"bytes", parchway::http_get(argv[at], options).size()}};
    } catch (const std::exception& e) {
        result = {{"ok", false}, {"error", e.what()}};
    }
    // ASCII only, so that no console code page can change a word.
    std::cout << result.dump(-1, ' ', true) << std::endl;
    return 0;
}
