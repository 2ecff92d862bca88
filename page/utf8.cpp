/*
 * Both functions walk the text by utf8_step and copy valid steps unchanged; they differ only in
 * what an invalid step leaves behind.
 */
#include "page/utf8.hpp"

namespace parchway {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_replacing(std::string_view bytes) {
    std::string out;
    // Only a first estimate: the replacement is three bytes long, so one bad byte can make the
    // result outgrow the input.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, at);
        if (step.valid) out.append(bytes.substr(at, step.length));
        else
            out.append(REPLACEMENT);
        at += step.length;
    }
    return out;
}

std::string utf8_dropping(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, at);
        if (step.valid) out.append(bytes.substr(at, step.length));
        at += step.length;
    }
    return out;
}

}  // namespace parchway
