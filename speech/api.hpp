#pragma once
// The one native object that the page talks to.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech_service.hpp"

namespace parchway {

using Json = nlohmann::ordered_json;

struct VoiceEntry {
    std::string short_name;
    std::string name;
    std::string locale;
    std::string gender;
};

struct WordMark {
    std::int64_t t = 0;
    std::int64_t d = 0;
    std::string w;
};

struct Synthesis {
    std::string audio;  // MP3 bytes
    std::vector<WordMark> marks;
};

class Api {
public:
    // Speaks through Microsoft's online neural voices; no network work until called.
    Api();
    explicit Api(std::shared_ptr<SpeechService> service);

    Json ping() const;
    Json list_voices();
    // JSON null stands for an absent argument.
    Json speak(const Json& text, const Json& voice, const Json& rate);

    Synthesis _synth(const std::string& text, const std::string& voice, const std::string& rate);

private:
    std::shared_ptr<SpeechService> _service;
    std::optional<std::vector<VoiceEntry>> _voices;
    std::mutex _lock;
};

}  // namespace parchway
