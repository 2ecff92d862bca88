#pragma once
// One speak call's turns with the online service, free of sockets: the connection code reads
// each WebSocket message and hands it here; what comes back is audio, word marks, the turn's
// end, or a failure in the words the user reads. A long text is several pieces, one connection
// and one turn each; the caps and the word offsets run across all of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech_service.hpp"

namespace parchway {

struct TurnLimits {
    std::size_t max_audio = 64u << 20;  // audio bytes per speak call
    std::size_t max_marks = 100'000;    // word boundaries per speak call
    std::size_t max_frame = 4u << 20;   // one message; the reader enforces it, we word it
};

// What one message brought. Chunks come before the failure: marks delivered before a cap was
// crossed stay delivered. An audio chunk's data points into the message it came from.
struct TurnStep {
    std::vector<SpeechChunk> chunks;
    bool end = false;
    std::optional<std::string> failure;
};

// How a connection ended before its turn did.
enum class TurnBreak {
    closed,   // the service closed it; the detail is its close code and reason
    too_big,  // a message exceeded the frame cap; no detail
    broken,   // any other read failure; the detail is its message
};

class SpeechTurn {
public:
    // `voice` is named in a failure before the service began its turn.
    SpeechTurn(TurnLimits limits, std::string voice) : _limits(limits), _voice(std::move(voice)) {}

    // A new piece on a new connection: its word offsets follow the audio of the pieces before.
    // Starting the same piece again (after a refused handshake) shifts by the same amount.
    void start_piece();

    // One WebSocket message of the current piece. After its end or a failure the piece takes
    // no more messages and each answers with the same outcome.
    TurnStep on_text(std::string_view message);
    TurnStep on_binary(std::string_view message);

    // The failure of a connection that ended before turn.end; while the service has not yet
    // begun the turn, the likeliest cause is named too.
    std::string broken_off(TurnBreak how, std::string_view detail = {}) const;

    bool started() const { return _started; }
    bool ended() const { return _ended; }
    std::uint64_t audio_bytes() const { return _audio_bytes; }
    std::size_t marks() const { return _marks; }

private:
    TurnLimits _limits;
    std::string _voice;
    std::uint64_t _audio_bytes = 0;
    std::size_t _marks = 0;
    std::int64_t _shift = 0;
    bool _started = false;
    bool _ended = false;
    std::optional<std::string> _failure;

    std::optional<TurnStep> _finished() const;
    TurnStep _fail(TurnStep step, std::string text);
};

}  // namespace parchway
