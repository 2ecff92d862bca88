#pragma once
// Which copy of the page the window opens, and the refresh of the cached copy from the
// publishing server.
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "page/signature.hpp"

namespace parchway {

inline constexpr std::string_view CACHED_PAGE_NAME = "parchway.html";
inline constexpr std::string_view SKIP_PREFIX = "update check skipped: ";
// "</html>" must lie wholly within this many code points at the end of a downloaded page.
inline constexpr std::size_t HTML_CLOSE_WINDOW = 2000;

// Downloads the page at an address and returns its body; throws an exception whose text says
// what went wrong.
using Fetch = std::function<std::string(const std::string& url)>;

struct PageSupply {
    std::filesystem::path shipped;    // the page that ships with the program; may be missing
    std::filesystem::path cache_dir;  // the per-user folder; need not exist yet
    std::string url;                  // where the newest page is published; may be empty
    Fetch fetch;
    std::ostream* out = &std::cout;  // receives the skip line and any unusable-copy lines
    // The publisher's signature check; empty when this build has no publisher's key, and then
    // every copy counts as the publisher's.
    PageCheck check = {};
    // This computer's clock. Without a check, a stamp more than MAX_STAMP_LEAD ahead of it is
    // refused from the server and makes a cached copy count as unstamped: nothing else keeps
    // one far-future stamp from pinning the cache for good. With a check the signature decides.
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
};

// Whether "</html>" lies wholly within the last HTML_CLOSE_WINDOW code points of a UTF-8 text.
bool closes_html_near_end(std::string_view text);

// The path of the page to open, as UTF-8 text (path_from_utf8 makes it a path again): the shipped
// page or the cached page, after refreshing the cached page from the server when it offers a newer
// one. Never fails: a failed refresh prints one skip line and keeps the best page already on disk.
// The path may name a missing file. Only stamps in the build's own form order the copies (without a
// check, none more than MAX_STAMP_LEAD ahead of the clock but the shipped page's), and with a check
// only copies that pass it are opened or written: a copy on disk that fails it counts as missing,
// with one line that says why. Empty when the shipped page is there but failed the check and no
// other copy could be opened.
std::string newest_page(const PageSupply& supply);

}  // namespace parchway
