#include "api.hpp"

#include <stdexcept>

namespace parchway {

Api::Api(std::shared_ptr<SpeechService> service) : _service(std::move(service)) {}

Json Api::ping() const { return Json{{"ok", true}}; }

Json Api::list_voices() {
    return Json{{"error", "speech is not available in this build"}, {"voices", Json::array()}};
}

Json Api::speak(const Json&, const Json&, const Json&) {
    return Json{{"error", "speech is not available in this build"},
                {"audio", ""},
                {"marks", Json::array()}};
}

Synthesis Api::_synth(const std::string&, const std::string&, const std::string&) {
    throw std::runtime_error("speech is not available in this build");
}

}  // namespace parchway
