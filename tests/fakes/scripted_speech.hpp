#pragma once
// An in-process speech service that answers from a script: so many voices, so many audio bytes,
// so many word boundaries, or a failure; and remembers what it was asked. Socket-free, so the
// portable tests use it as it is; FakeSpeechService serves the same script over the real
// protocol when given one (FakeSpeechSetup::speech).
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/speech_service.hpp"

namespace parchway::testing {

struct SpeechScript {
    std::size_t voices = 60;
    std::size_t audio_bytes = 2000;
    std::size_t marks = 8;
    std::optional<std::string> voices_error;
    std::optional<std::string> speak_error;
};

// Word boundary i, at the times the report tests expect: t = 100 + 275 i ms, d = 262 - 150 i ms
// for the first marks (kept positive), in 100-ns units with a remainder that rounds away.
inline std::int64_t mark_offset(std::size_t i) {
    return (100 + 275 * static_cast<std::int64_t>(i)) * 10'000 + 4'999;
}
inline std::int64_t mark_duration(std::size_t i) {
    return (i < 2 ? 262 - 150 * static_cast<std::int64_t>(i) : 50) * 10'000 + 9'999;
}
inline std::string mark_word(std::size_t i) {
    static const std::vector<std::string> words = {"It",    "is",          "a",
                                                   "truth", "universally", "acknowledged"};
    return i < words.size() ? words[i] : "w" + std::to_string(i);
}

class ScriptedSpeech : public SpeechService {
public:
    explicit ScriptedSpeech(SpeechScript script) : _script(std::move(script)) {}

    nlohmann::json list_voices() override {
        ++voice_list_calls;
        if (_script.voices_error) throw std::runtime_error(*_script.voices_error);
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < _script.voices; ++i) {
            list.push_back({{"Name", "Voice " + std::to_string(i)},
                            {"ShortName", "en-US-Voice" + std::to_string(i) + "Neural"},
                            {"Gender", "Female"},
                            {"Locale", "en-US"}});
        }
        return list;
    }

    void synthesize(const std::string& text, const std::string& voice, const std::string& rate,
                    const std::string&,
                    const std::function<void(const SpeechChunk&)>& on_chunk) override {
        ++speak_calls;
        spoken_text = text;
        spoken_voice = voice;
        spoken_rate = rate;
        // The audio arrives in three pieces around the boundaries, as a stream would bring it.
        const std::string audio(_script.audio_bytes, '\xff');
        const std::size_t third = audio.size() / 3;
        const auto send_audio = [&](std::size_t from, std::size_t to) {
            if (to <= from) return;
            SpeechChunk chunk;
            chunk.type = "audio";
            chunk.data = std::string_view(audio).substr(from, to - from);
            on_chunk(chunk);
        };
        send_audio(0, third);
        for (std::size_t i = 0; i < _script.marks; ++i) {
            SpeechChunk chunk;
            chunk.type = "WordBoundary";
            chunk.offset = mark_offset(i);
            chunk.duration = mark_duration(i);
            chunk.text = mark_word(i);
            on_chunk(chunk);
        }
        send_audio(third, 2 * third);
        if (_script.speak_error) throw std::runtime_error(*_script.speak_error);
        send_audio(2 * third, audio.size());
    }

    int voice_list_calls = 0;
    int speak_calls = 0;
    std::string spoken_text;
    std::string spoken_voice;
    std::string spoken_rate;

private:
    SpeechScript _script;
};

}  // namespace parchway::testing
