#pragma once
// What of a mailto: address reaches the mail program. Mail programs take more from an address
// than a message's text: a file to attach ("attach=/etc/passwd"), hidden recipients, whole
// headers. A link in a book must not add any of them behind the reader's back.
#include <optional>
#include <string>
#include <string_view>

namespace parchway {

// The mailto: address `uri` as the mail program gets it: its recipients, then only its subject,
// body and cc fields (names in any case or escaped, written in lower case; any other field and a
// fragment dropped). Nothing when a recipient, the subject or cc holds an escaped control
// character (an escaped line break would begin a header of its own), or when nothing is left to
// write to or about. `uri` is one that open_link_refusal lets through.
std::optional<std::string> kept_mail_link(std::string_view uri);

}  // namespace parchway
