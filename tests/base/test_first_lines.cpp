/*
 * Feeds text from memory to the line reader and compares the pieces its callback receives with an
 * expected list. The helper turns each piece into a string, with a mark on those that do not end a
 * line, so one comparison checks both the cutting and the flag. The cases cover line ends, long
 * lines, an early stop and the limit on bytes.
 */
#include "base/first_lines.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace parchway {
namespace {

// Each piece as the reader handed it over, an unfinished piece of a line marked with "+".
std::vector<std::string> pieces_of(const std::string& text, FirstLinesLimits limits,
                                   std::size_t stop_after = 1000) {
    std::istringstream in(text);
    std::vector<std::string> pieces;
    // The reader must return true even when the callback stops it early.
    EXPECT_TRUE(read_first_lines(in, limits, [&](std::string_view piece, bool ends_line) {
        pieces.push_back(std::string(piece) + (ends_line ? "" : "+"));
        return pieces.size() >= stop_after ? LineNext::stop : LineNext::read_on;
    }));
    return pieces;
}

using Lines = std::vector<std::string>;

TEST(FirstLines, SplitsAtEveryLineEndAndHandsOverTheLastLineWithoutOne) {
    // 16,383 letters and the CR fill 16,384 bytes exactly, so the LF opens the next block and must
    // not count as another line end.
    const std::string block(16 * 1024 - 1, 'x');  // a CR ends the first block of the read
    struct Case {
        const char* name;
        std::string text;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"LF, CR and CRLF", "a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"empty lines kept, no empty line after the last end", "a\n\n\r\r\n", {"a", "", "", ""}},
        {"CR at a block's end, LF at the next one's start", block + "\r\nnext", {block, "next"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces_of(c.text, {100'000}), c.lines) << c.name;
}

TEST(FirstLines, HandsOverALongLineInPiecesAndStopsWhereTold) {
    EXPECT_EQ(pieces_of("abcdefg\nhij\nabc", {3}), (Lines{"abc+", "def+", "g", "hij", "abc"}));
    // The second piece fills the limit of 3 exactly, yet it carries no mark because the input ends
    // there.
    EXPECT_EQ(pieces_of("abcdef", {3}), (Lines{"abc+", "def"}));
    EXPECT_EQ(pieces_of("a\nb\nc\n", {3}, 2), (Lines{"a", "b"}));
}

TEST(FirstLines, ReadsNoFurtherThanItsLimitOfBytes) {
    const std::string text = std::string(20'000, 'x') + "\n" + std::string(20'000, 'y') + "\nz\n";
    const Lines lines = pieces_of(text, {100'000, 32 * 1024});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(20'000, 'x'));
    // The first line and its LF use 20,001 of the 32,768 bytes, which leaves 12,767 for the
    // second. The cut line still counts as ended.
    EXPECT_EQ(lines[1], std::string(32 * 1024 - 20'001, 'y'));
}

}  // namespace
}  // namespace parchway
