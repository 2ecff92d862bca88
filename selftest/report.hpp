#pragma once
// The self-test's report: check lines, the word-mark notation and the verdict. Pure text work,
// no input or output, so every build of the core carries it.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "speech/word_marks.hpp"

namespace parchway {

inline constexpr const char* REPORT_FILE_NAME = "parchway-selftest.txt";

// Line ends of report files on this system; the report text itself always uses "\n".
#ifdef _WIN32
inline constexpr std::string_view SYSTEM_LINE_END = "\r\n";
#else
inline constexpr std::string_view SYSTEM_LINE_END = "\n";
#endif

// No detail, a text, a count, or word marks. An empty text, 0 and no marks all mean no detail.
using Detail = std::variant<std::monostate, std::string, std::uint64_t, std::vector<WordMark>>;

// One word between single quotes, escaped so that a check line stays one readable line:
//   \'  \\          the quote that delimits the word, and the escape character itself
//   \n  \r  \t      the common control characters
//   \xNN            any other control character below U+0020, and DEL (NN below 80)
//   \uNNNN          the C1 controls U+0080..U+009F and the separators U+2028, U+2029
//   \xNN            a byte that is not part of valid UTF-8 (NN from 80 up, so never a control)
// Everything else, double quotes and non-ASCII letters included, stands as it is.
std::string word_literal(std::string_view word);

// [{'t': 100, 'd': 262, 'w': 'It'}, {'t': 375, 'd': 112, 'w': 'is'}]
std::string mark_notation(const std::vector<WordMark>& marks);

// The detail as written after "  -> ", or empty text when it counts as no detail.
std::string detail_text(const Detail& detail);

// `text` with every "\n" written as `line_end`.
std::string with_line_ends(std::string_view text, std::string_view line_end);

class Report {
public:
    // Records one check line; a failure makes the whole report fail for good.
    void check(std::string_view name, bool passed, const Detail& detail = {});

    bool passed() const { return _passed; }
    int status() const { return _passed ? 0 : 1; }
    std::size_t size() const { return _lines.size(); }

    // The check lines, an empty line and the verdict, each ended by "\n".
    std::string text() const;

private:
    std::vector<std::string> _lines;
    bool _passed = true;
};

}  // namespace parchway
