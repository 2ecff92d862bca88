#include "turn.hpp"

#include <exception>
#include <utility>

#include "protocol.hpp"

namespace parchway {

void SpeechTurn::start_piece() {
    _shift = audio_ticks(_audio_bytes);
    _started = false;
    _ended = false;
    _failure.reset();
}

std::optional<TurnStep> SpeechTurn::_finished() const {
    if (_failure) return TurnStep{{}, false, _failure};
    if (_ended) return TurnStep{{}, true, std::nullopt};
    return std::nullopt;
}

TurnStep SpeechTurn::_fail(TurnStep step, std::string text) {
    _failure = text;
    step.failure = std::move(text);
    return step;
}

TurnStep SpeechTurn::on_text(std::string_view message) {
    if (auto done = _finished()) return *done;
    TurnStep step;
    // The parsers' own words name what was wrong with the message; they go to the user as is.
    try {
        const TextFrame frame = parse_text_frame(message);
        const auto path = header_value(frame.headers, "Path");
        if (path == "turn.start") {
            _started = true;
        } else if (path == "audio.metadata") {
            for (auto& chunk : parse_metadata(frame.body)) {
                if (++_marks > _limits.max_marks)
                    return _fail(std::move(step), "the speech service sent more than " +
                                                      std::to_string(_limits.max_marks) +
                                                      " word boundaries");
                if (chunk.offset) *chunk.offset += _shift;
                step.chunks.push_back(std::move(chunk));
            }
        } else if (path == "turn.end") {
            _ended = true;
            step.end = true;
        }
    } catch (const std::exception& e) {
        return _fail(std::move(step), e.what());
    }
    return step;
}

TurnStep SpeechTurn::on_binary(std::string_view message) {
    if (auto done = _finished()) return *done;
    TurnStep step;
    try {
        const BinaryFrame frame = parse_binary_frame(message);
        if (header_value(frame.headers, "Path") != "audio" || frame.payload.empty()) return step;
        _audio_bytes += frame.payload.size();
        if (_audio_bytes > _limits.max_audio)
            return _fail(std::move(step), "the speech service sent more than " +
                                              std::to_string(_limits.max_audio) +
                                              " bytes of audio");
        SpeechChunk chunk;
        chunk.type = "audio";
        chunk.data = frame.payload;
        step.chunks.push_back(std::move(chunk));
    } catch (const std::exception& e) {
        return _fail(std::move(step), e.what());
    }
    return step;
}

std::string SpeechTurn::broken_off(TurnBreak how, std::string_view detail) const {
    std::string text;
    switch (how) {
    case TurnBreak::closed:
        text = "the speech service closed the connection (" + std::string(detail) + ")";
        break;
    case TurnBreak::too_big:
        text = "a message from the speech service exceeds " + std::to_string(_limits.max_frame) +
               " bytes";
        break;
    case TurnBreak::broken:
        text = "the connection to the speech service broke off: " + std::string(detail);
        break;
    }
    if (!_started) text += "; the voice \"" + _voice + "\" or the text was likely refused";
    return text;
}

}  // namespace parchway
