// The body of an audio.metadata frame, and the word marks made from its boundaries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "speech/protocol.hpp"
#include "speech/word_marks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::vector<parchway::SpeechChunk> chunks;
    try {
        chunks = parchway::parse_metadata(body);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const auto& chunk : chunks) {
        if (chunk.type != "WordBoundary" || chunk.data) std::abort();
        try {
            const auto mark = parchway::word_mark(chunk);
            // Rounded down: never above the ticks, by less than one millisecond.
            const auto rest = [](std::int64_t ticks, std::int64_t ms) {
                return static_cast<__int128>(ticks) - static_cast<__int128>(ms) * 10'000;
            };
            if (rest(*chunk.offset, mark.t) < 0 || rest(*chunk.offset, mark.t) >= 10'000)
                std::abort();
            if (rest(*chunk.duration, mark.d) < 0 || rest(*chunk.duration, mark.d) >= 10'000)
                std::abort();
            (void)parchway::to_json(mark).dump(-1, ' ', false,
                                               parchway::Json::error_handler_t::replace);
        } catch (const std::runtime_error&) {
            // A boundary without offset, duration or word: the speak call fails, as it should.
        }
    }
    return 0;
}
