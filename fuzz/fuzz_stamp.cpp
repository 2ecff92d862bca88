// Reading a build stamp from page text, as it comes from the server or from a file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "page/newest_page.hpp"
#include "page/stamp.hpp"
#include "base/utf8_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The downloaded page's road: decode with replacement, then find the stamp line.
    const std::string text = parchway::utf8_replacing(bytes);
    if (const auto line = parchway::find_stamp_line(text)) {
        if (!parchway::is_stamp_line(*line)) std::abort();
        // The line lies inside the text and holds no line break.
        if (line->data() < text.data() || line->data() + line->size() > text.data() + text.size())
            std::abort();
        if (line->find_first_of("\r\n") != std::string_view::npos) std::abort();
        if (const auto value = parchway::stamp_value(*line)) {
            if (value->find('\'') != std::string::npos) std::abort();
            if (*value == parchway::STAMP_PLACEHOLDER) std::abort();
        }
    }
    (void)parchway::closes_html_near_end(text);

    // The file's road: a stream read as UTF-8 with bad bytes dropped.
    std::istringstream in{std::string(bytes)};
    const std::string stamp = parchway::build_id_from(in);
    if (stamp.find_first_of("'\r\n") != std::string::npos) std::abort();
    if (parchway::utf8_dropping(stamp) != stamp) std::abort();

    // The order is strict: never newer than itself, never both ways.
    if (parchway::stamp_newer(stamp, stamp)) std::abort();
    const std::string other(bytes.substr(0, bytes.size() / 2));
    if (parchway::stamp_newer(stamp, other) && parchway::stamp_newer(other, stamp)) std::abort();
    if (!stamp.empty() && !parchway::stamp_newer(stamp, "")) std::abort();
    return 0;
}
