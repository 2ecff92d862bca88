#pragma once
#include <string_view>

namespace parchway {

// Unicode's White_Space property, plus the information separators U+001C..U+001F, which
// str.isspace-style tests treat as white space too.
bool is_white_space(char32_t c);

// True when the UTF-8 text is empty or holds white space only. Text that is not valid UTF-8 is
// not blank: it goes on to the service, which reports what it makes of it.
bool is_blank(std::string_view utf8);

// The text without leading and trailing white space (for reading numbers typed by people).
std::string_view trim_white_space(std::string_view utf8);

}  // namespace parchway
