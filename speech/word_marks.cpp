#include "word_marks.hpp"

#include <stdexcept>

namespace parchway {

std::int64_t ticks_to_ms(std::int64_t ticks) {
    std::int64_t q = ticks / 10'000;
    if (ticks % 10'000 != 0 && ticks < 0) --q;
    return q;
}

WordMark word_mark(const SpeechChunk& chunk) {
    if (!chunk.offset) throw std::runtime_error("word boundary without offset");
    if (!chunk.duration) throw std::runtime_error("word boundary without duration");
    if (!chunk.text) throw std::runtime_error("word boundary without text");
    return WordMark{ticks_to_ms(*chunk.offset), ticks_to_ms(*chunk.duration), *chunk.text};
}

Json to_json(const WordMark& mark) { return Json{{"t", mark.t}, {"d", mark.d}, {"w", mark.w}}; }

}  // namespace parchway
