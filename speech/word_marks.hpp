#pragma once
#include <cstdint>
#include <string>

#include "base/json.hpp"

#include "speech_service.hpp"

namespace parchway {

struct WordMark {
    std::int64_t t = 0;  // start, whole milliseconds
    std::int64_t d = 0;  // duration, whole milliseconds
    std::string w;

    bool operator==(const WordMark&) const = default;
};

// 100-ns units to whole milliseconds, rounded down (also below zero).
std::int64_t ticks_to_ms(std::int64_t ticks);

// The mark of one "WordBoundary" chunk. Throws std::runtime_error when the chunk lacks
// "offset", "duration" or "text".
WordMark word_mark(const SpeechChunk& chunk);

Json to_json(const WordMark& mark);

}  // namespace parchway
