#include "base/first_lines.hpp"

#include <array>
#include <string>

namespace parchway {

bool read_first_lines(std::istream& in, const FirstLinesLimits& limits,
                      const LinePieceReader& read) {
    // Read in blocks and split lines here, so that reading stops near the line looked for and a
    // CR at the end of one block still pairs with an LF at the start of the next.
    std::array<char, 16 * 1024> block{};
    std::string line;
    bool line_begun = false;  // a piece of the current line was handed over already
    bool after_cr = false;
    for (std::size_t scanned = 0; scanned < limits.max_bytes;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return false;
        scanned += got;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (after_cr && c == '\n') {
                after_cr = false;
                continue;
            }
            after_cr = c == '\r';
            if (c == '\r' || c == '\n') {
                const LineNext next = read(line, true);
                line.clear();
                line_begun = false;
                if (next == LineNext::stop) return true;
                continue;
            }
            if (line.size() >= limits.max_line) {
                const LineNext next = read(line, false);
                line.clear();
                line_begun = true;
                if (next == LineNext::stop) return true;
            }
            line.push_back(c);
        }
        if (got < block.size()) break;
    }
    if (!line.empty() || line_begun) read(line, true);
    return true;
}

}  // namespace parchway
