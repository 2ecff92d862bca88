#pragma once
// The one native object that the page talks to.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

#include "client_identity.hpp"
#include "errors.hpp"
#include "rate.hpp"
#include "speech_service.hpp"
#include "voices.hpp"
#include "word_marks.hpp"

namespace parchway {

// The voice that speaks when the page names none.
inline constexpr const char* DEFAULT_VOICE = "en-US-AvaNeural";

struct Synthesis {
    std::string audio;  // MP3 bytes
    std::vector<WordMark> marks;
};

class Api {
public:
    // Speaks through Microsoft's online neural voices; no network work until called.
    Api();
    // The same, introducing itself to the service as `identity` (the page's client line).
    explicit Api(const ClientIdentity& identity);
    explicit Api(std::shared_ptr<SpeechService> service);

    Json ping() const;
    // Throws BridgeContractError for a voice record outside the service's contract.
    Json list_voices();
    // JSON null stands for an absent argument. Throws BridgeContractError for a text that is
    // neither text nor absent, or a voice that is neither. A text holding half of a UTF-16
    // surrogate pair (as the bridge passes it on, encoded like a character) gets the failure
    // record: no voice can speak it.
    Json speak(const Json& text, const Json& voice, const Json& rate);

    // Throws with the failure's text when the exchange fails; nothing gathered is returned then.
    Synthesis _synth(const std::string& text, const std::string& voice, const std::string& rate);

private:
    std::shared_ptr<SpeechService> _service;
    std::optional<std::vector<VoiceEntry>> _voices;
    std::mutex _lock;

    SpeechService& _speech_service() const;
};

}  // namespace parchway
