#pragma once
// The seam between the bridge object and whatever speaks: the online service in the program,
// a fake in tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parchway {

// One piece of a streamed synthesis, in the order the service sent it.
struct SpeechChunk {
    std::string type;                      // "audio", "WordBoundary", or a kind we skip
    std::optional<std::string_view> data;  // audio bytes; valid only during the callback
    std::optional<std::int64_t> offset;    // 100-ns units from the start of the audio
    std::optional<std::int64_t> duration;  // 100-ns units
    std::optional<std::string> text;       // the word
};

class SpeechService {
public:
    virtual ~SpeechService() = default;

    // The service's voice records, in its order, as one JSON array. Throws std::exception
    // with the failure's text. Ends within a bounded time.
    virtual nlohmann::json list_voices() = 0;

    // Speaks `text` with `voice` at `rate` (e.g. "+50%"), reporting `boundary` events, and hands
    // every chunk to `on_chunk` as it arrives. Throws std::exception with the failure's text;
    // ends within a bounded time.
    virtual void synthesize(const std::string& text, const std::string& voice,
                            const std::string& rate, const std::string& boundary,
                            const std::function<void(const SpeechChunk&)>& on_chunk) = 0;
};

}  // namespace parchway
