#pragma once
// Reading the first lines of a file that may be large or endless, such as the page, for a marker
// line near its top: lines end at LF, CR or CRLF, also where a CR ends one block of the read and
// its LF starts the next, and no line is ever held longer than a given length.
#include <cstddef>
#include <functional>
#include <istream>
#include <limits>
#include <string_view>

namespace parchway {

enum class LineNext { read_on, stop };

// One piece of a line: the whole line, or for a line longer than `max_line` its consecutive
// pieces of `max_line` bytes (`ends_line` false) up to its last one (`ends_line` true).
using LinePieceReader = std::function<LineNext(std::string_view piece, bool ends_line)>;

struct FirstLinesLimits {
    std::size_t max_line;
    // Reading ends, as at the end of the stream, once this many bytes are read (counted by the
    // read's blocks of 16 KiB), and the line read so far is handed over as the last.
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// Hands each line to `read` until it says stop or the stream ends; the last line is handed over
// also without its line end, unless it is empty. False when the stream fails to read.
bool read_first_lines(std::istream& in, const FirstLinesLimits& limits,
                      const LinePieceReader& read);

}  // namespace parchway
