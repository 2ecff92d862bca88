#include "page/newest_page.hpp"

#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/utf8_path.hpp"
#include "base/replace_file.hpp"
#include "page/stamp.hpp"
#include "base/utf8_text.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + utf8_of(path) + "'"; }

// A page file is a few megabytes at most; a larger one is not the page.
constexpr std::uintmax_t MAX_PAGE_FILE_BYTES = 64u << 20;

// The bytes of a page file, or nothing when it cannot be read whole.
std::optional<std::string> read_page_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > MAX_PAGE_FILE_BYTES) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
}

// Why a page file on disk may not be opened, or nothing when it may.
std::optional<std::string> file_problem(const PageSupply& supply, const fs::path& path) {
    if (!supply.check) return std::nullopt;
    const auto bytes = read_page_file(path);
    if (!bytes) return "it cannot be read whole";
    return supply.check(*bytes);
}

void report_unusable(const PageSupply& supply, const fs::path& path, const std::string& problem) {
    if (supply.out != nullptr)
        *supply.out << utf8_of(path) << " is not used: " << problem << std::endl;
}

// The stamp by which a page file on disk competes; none for no file.
std::string stamp_of(const std::optional<fs::path>& page) {
    return page ? usable_stamp(build_id_of(*page)) : std::string();
}

// Whether a stamp lies beyond what this build believes of its clock: only without the
// publisher's signature to vouch for the page.
bool from_the_future(const PageSupply& supply, std::string_view stamp) {
    return !supply.check && supply.clock && stamp_ahead_of_clock(stamp, supply.clock());
}

// Returns the cached page's path when a downloaded page was accepted and written, or the best
// page unchanged when the download is not newer or not whole. Throws on any failure.
std::optional<fs::path> update_cached_page(const PageSupply& supply,
                                           const std::optional<fs::path>& best,
                                           const fs::path& cached) {
    if (!supply.fetch) throw std::runtime_error("no way to download the page");
    const std::string text = utf8_replacing(supply.fetch(supply.url));

    std::string stamp;
    if (const auto line = find_stamp_line(text)) {
        const auto value = stamp_value(*line);
        if (!value)
            throw std::runtime_error("the downloaded page's stamp line holds no single quote");
        stamp = *value;
    }
    if (stamp.empty()) return best;
    if (!is_build_stamp(stamp))
        throw std::runtime_error(
            "the downloaded page's stamp is not a build stamp (YYYYMMDDTHHMMSSZ)");
    if (from_the_future(supply, stamp))
        throw std::runtime_error("the downloaded page's stamp " + stamp +
                                 " lies more than a day ahead of this computer's clock");
    if (!stamp_newer(stamp, stamp_of(best))) return best;
    if (!closes_html_near_end(text)) return best;
    if (supply.check) {
        if (const auto problem = supply.check(text))
            throw std::runtime_error("the downloaded page is refused: " + *problem);
    }

    std::error_code ec;
    fs::create_directories(supply.cache_dir, ec);
    if (ec)
        throw std::runtime_error("cannot create folder " + quoted(supply.cache_dir) + ": " +
                                 ec.message());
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
    // Nothing while no copy on disk may be opened. A missing shipped page stays the answer, so
    // that the caller says it is missing.
    std::optional<fs::path> best = supply.shipped;

    std::error_code ec;
    if (supply.check && fs::exists(supply.shipped, ec)) {
        if (const auto problem = file_problem(supply, supply.shipped)) {
            report_unusable(supply, supply.shipped, *problem);
            best.reset();
        }
    }
    std::string cached_stamp = fs::exists(cached, ec) ? stamp_of(cached) : std::string();
    if (from_the_future(supply, cached_stamp)) cached_stamp.clear();
    if (stamp_newer(cached_stamp, stamp_of(best))) {
        if (const auto problem = file_problem(supply, cached))
            report_unusable(supply, cached, *problem);
        else
            best = cached;
    }

    try {
        best = update_cached_page(supply, best, cached);
    } catch (const std::exception& e) {
        if (supply.out != nullptr) *supply.out << SKIP_PREFIX << e.what() << std::endl;
    } catch (...) {
        if (supply.out != nullptr) *supply.out << SKIP_PREFIX << "unknown failure" << std::endl;
    }
    return best ? utf8_of(*best) : std::string();
}

}  // namespace parchway
