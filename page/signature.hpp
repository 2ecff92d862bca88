#pragma once
// The publisher's signature inside the page. A signed page carries one line just before its
// closing "</html>", which begins a line of its own:
//
//   <!-- parchway-signature ed25519 SIGNATURE -->
//
// SIGNATURE is the Base64 (RFC 4648, padded) of the Ed25519 signature over the page's whole UTF-8
// text without that line and its line feed, which is the page exactly as it was built. The page
// build (web/build.mjs) writes the line; this file is its one definition on the program's side.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parchway {

inline constexpr std::string_view SIGNATURE_LINE_OPEN = "<!-- parchway-signature ed25519 ";
inline constexpr std::string_view SIGNATURE_LINE_CLOSE = " -->";
// An Ed25519 signature is 64 bytes, 88 characters of padded Base64.
inline constexpr std::size_t SIGNATURE_TEXT_LENGTH = 88;

struct SignedText {
    std::string message;    // what was signed: the page without its signature line
    std::string signature;  // the signature as written, Base64
};

// Splits a page into the signed text and its signature; nothing when the page carries no
// signature line where one belongs (just before its last "</html>").
std::optional<SignedText> split_signed_page(std::string_view text);

// Why a page's text may not be opened (its signature), or nothing when it may.
using PageCheck = std::function<std::optional<std::string>(std::string_view text)>;

}  // namespace parchway
