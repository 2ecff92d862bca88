#include "api.hpp"

#include <stdexcept>

#include "base/base64.hpp"
#include "base/utf8_text.hpp"
#include "white_space.hpp"

namespace parchway {
namespace {

Json voices_failure(const std::string& text) {
    return Json{{"error", text}, {"voices", Json::array()}};
}

Json speak_failure(const std::string& text) {
    return Json{{"error", text}, {"audio", ""}, {"marks", Json::array()}};
}

}  // namespace

Api::Api(std::shared_ptr<SpeechService> service) : _service(std::move(service)) {}

SpeechService& Api::_speech_service() const {
    if (!_service)
        throw std::runtime_error("speech is not available: this build has no speech client");
    return *_service;
}

Json Api::ping() const { return Json{{"ok", true}}; }

Json Api::list_voices() {
    const std::vector<VoiceEntry>* catalogue = nullptr;
    {
        std::lock_guard guard(_lock);
        if (!_voices) {
            nlohmann::json records;
            try {
                records = _speech_service().list_voices();
                if (!records.is_array())
                    throw std::runtime_error("the voice list is not a JSON array");
            } catch (const std::exception& e) {
                return voices_failure(e.what());
            }
            // Outside the guard on purpose: a record that breaks the contract fails the call.
            std::vector<VoiceEntry> entries;
            entries.reserve(records.size());
            for (const auto& record : records) entries.push_back(voice_entry(record));
            _voices = std::move(entries);
        }
        catalogue = &*_voices;
    }
    // The catalogue is written once under the lock and never changed, so reading it here is safe.
    Json voices = Json::array();
    for (const auto& entry : page_order(*catalogue)) voices.push_back(to_json(entry));
    return Json{{"voices", std::move(voices)}};
}

Json Api::speak(const Json& text, const Json& voice, const Json& rate) {
    if (!text.is_null() && !text.is_string())
        throw BridgeContractError("speak: the text must be text or absent");
    if (!voice.is_null() && !voice.is_string())
        throw BridgeContractError("speak: the voice must be text or absent");
    if (text.is_null() || is_blank(text.get_ref<const std::string&>()))
        return Json{{"audio", ""}, {"marks", Json::array()}};
    std::string chosen = voice.is_string() ? voice.get<std::string>() : std::string();
    if (chosen.empty()) chosen = DEFAULT_VOICE;

    Synthesis synthesis;
    try {
        if (holds_encoded_surrogate(text.get_ref<const std::string&>()))
            throw std::runtime_error(
                "the text holds a lone surrogate (half of a UTF-16 pair), which cannot be spoken");
        synthesis = _synth(text.get_ref<const std::string&>(), chosen, rate_percent(rate));
    } catch (const std::exception& e) {
        return speak_failure(e.what());
    }
    Json marks = Json::array();
    for (const auto& mark : synthesis.marks) marks.push_back(to_json(mark));
    return Json{{"audio", base64_encode(synthesis.audio)}, {"marks", std::move(marks)}};
}

Synthesis Api::_synth(const std::string& text, const std::string& voice, const std::string& rate) {
    Synthesis out;
    _speech_service().synthesize(text, voice, rate, "WordBoundary",
                                 [&out](const SpeechChunk& chunk) {
                                     if (chunk.type == "audio") {
                                         if (!chunk.data)
                                             throw std::runtime_error("audio chunk without data");
                                         out.audio.append(*chunk.data);
                                     } else if (chunk.type == "WordBoundary") {
                                         out.marks.push_back(word_mark(chunk));
                                     }
                                 });
    return out;
}

}  // namespace parchway
