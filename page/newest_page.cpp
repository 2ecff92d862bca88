#include "page/newest_page.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "page/stamp.hpp"
#include "page/utf8.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string errno_text(int code) { return std::generic_category().message(code); }

FilePtr open_for_writing(const fs::path& path) {
#ifdef _WIN32
    return FilePtr(_wfopen(path.c_str(), L"wb"));
#else
    return FilePtr(std::fopen(path.c_str(), "wb"));
#endif
}

// Writes the text under a temporary name and then puts it in place with one rename, so that the
// cached page is always either the old page or the whole new one.
void replace_file(const fs::path& target, std::string_view text) {
    fs::path temporary = target;
    temporary += ".new";

    errno = 0;
    FilePtr file = open_for_writing(temporary);
    if (!file) throw std::runtime_error("cannot create " + quoted(temporary) + ": " + errno_text(errno));
    errno = 0;
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), file.get());
    if (written != text.size() || std::fflush(file.get()) != 0)
        throw std::runtime_error("cannot write " + quoted(temporary) + ": " + errno_text(errno));
    errno = 0;
    if (std::fclose(file.release()) != 0)
        throw std::runtime_error("cannot write " + quoted(temporary) + ": " + errno_text(errno));

    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec)
        throw std::runtime_error("cannot rename " + quoted(temporary) + " to " + quoted(target) +
                                 ": " + ec.message());
}

// Returns the cached page's path when a downloaded page was accepted and written, or the best
// page unchanged when the download is not newer or not whole. Throws on any failure.
fs::path update_cached_page(const PageSupply& supply, const fs::path& best, const fs::path& cached) {
    if (!supply.fetch) throw std::runtime_error("no way to download the page");
    const std::string text = utf8_replacing(supply.fetch(supply.url));

    std::string stamp;
    if (const auto line = find_stamp_line(text)) {
        const auto value = stamp_value(*line);
        if (!value) throw std::runtime_error("the downloaded page's stamp line holds no single quote");
        stamp = *value;
    }
    if (stamp.empty()) return best;
    if (!stamp_newer(stamp, build_id_of(best))) return best;
    if (!closes_html_near_end(text)) return best;

    std::error_code ec;
    fs::create_directories(supply.cache_dir, ec);
    if (ec) throw std::runtime_error("cannot create folder " + quoted(supply.cache_dir) + ": " + ec.message());
    replace_file(cached, text);
    return cached;
}

}  // namespace

bool closes_html_near_end(std::string_view text) {
    std::size_t start = text.size();
    std::size_t code_points = 0;
    while (start > 0 && code_points < HTML_CLOSE_WINDOW) {
        --start;
        // Continuation bytes (10xxxxxx) do not begin a code point.
        if ((static_cast<unsigned char>(text[start]) & 0xC0u) != 0x80u) ++code_points;
    }
    return text.substr(start).find("</html>") != std::string_view::npos;
}

std::string newest_page(const PageSupply& supply) {
    const fs::path cached = supply.cache_dir / CACHED_PAGE_NAME;
    fs::path best = supply.shipped;

    std::error_code ec;
    if (fs::exists(cached, ec)) {
        const std::string cached_stamp = build_id_of(cached);
        if (stamp_newer(cached_stamp, build_id_of(supply.shipped))) best = cached;
    }

    try {
        best = update_cached_page(supply, best, cached);
    } catch (const std::exception& e) {
        if (supply.out != nullptr) *supply.out << SKIP_PREFIX << e.what() << std::endl;
    } catch (...) {
        if (supply.out != nullptr) *supply.out << SKIP_PREFIX << "unknown failure" << std::endl;
    }
    return best.string();
}

}  // namespace parchway
