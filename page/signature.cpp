/*
 * Cuts the signature line out of a signed page and returns the rest as the signed message, working
 * by position back from the last "</html>". Only the shape of the line is judged here;
 * PageSignatureCheck::problem calls this first and then verifies the signature over the message.
 */
#include "page/signature.hpp"

#include <algorithm>

namespace parchway {

std::optional<SignedText> split_signed_page(std::string_view text) {
    const std::size_t close = text.rfind("</html>");
    if (close == std::string_view::npos || close == 0 || text[close - 1] != '\n')
        return std::nullopt;
    const std::size_t line_end = close - 1;  // the line feed that ends the signature line
    // Without the test for 0, line_end - 1 would wrap round when the text begins with that line
    // feed.
    const std::size_t previous =
        line_end == 0 ? std::string_view::npos : text.rfind('\n', line_end - 1);
    const std::size_t line_start = previous == std::string_view::npos ? 0 : previous + 1;
    const std::string_view line = text.substr(line_start, line_end - line_start);
    if (!line.starts_with(SIGNATURE_LINE_OPEN) || !line.ends_with(SIGNATURE_LINE_CLOSE) ||
        line.size() !=
            SIGNATURE_LINE_OPEN.size() + SIGNATURE_TEXT_LENGTH + SIGNATURE_LINE_CLOSE.size())
        return std::nullopt;
    const std::string_view signature =
        line.substr(SIGNATURE_LINE_OPEN.size(), SIGNATURE_TEXT_LENGTH);
    // The last two characters are left to the padding test below; the exact line length checked
    // above keeps end() - 2 in range.
    const bool base64 = std::all_of(signature.begin(), signature.end() - 2, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    });
    if (!base64 || !signature.ends_with("==")) return std::nullopt;
    SignedText signed_text;
    signed_text.message.reserve(text.size() - line.size() - 1);
    signed_text.message.append(text.substr(0, line_start)).append(text.substr(close));
    signed_text.signature = std::string(signature);
    return signed_text;
}

}  // namespace parchway
