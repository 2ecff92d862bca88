// A call as the page's side of the bridge sends it, through the same reading and dispatch as in
// the window, to a bridge object whose speech service answers from memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "app/bridge_endpoint.hpp"
#include "app/bridge_table.hpp"
#include "speech/api.hpp"
#include "speech/errors.hpp"

namespace {

// Speaks every call with one audio chunk and one word, lists two voices.
class EchoService : public parchway::SpeechService {
public:
    nlohmann::json list_voices() override {
        return nlohmann::json::parse(
            R"([{"ShortName":"fr-FR-DeniseNeural","Locale":"fr-FR"},{"ShortName":"en-US-AvaNeural","Locale":"en-US","Gender":"Female"}])");
    }
    void synthesize(const std::string& text, const std::string&, const std::string&,
                    const std::string&,
                    const std::function<void(const parchway::SpeechChunk&)>& on_chunk) override {
        parchway::SpeechChunk audio;
        audio.type = "audio";
        audio.data = std::string_view(text).substr(0, 16);
        on_chunk(audio);
        parchway::SpeechChunk word;
        word.type = "WordBoundary";
        word.offset = 1'000'000;
        word.duration = 2'000'000;
        word.text = text.substr(0, 8);
        on_chunk(word);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static parchway::Api api(std::make_shared<EchoService>());
    static const parchway::BridgeTable table = parchway::bridge_table(api);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parchway::BridgeRequest request;
    try {
        request = parchway::parse_bridge_request(text);
    } catch (const parchway::BridgeError& e) {
        if (std::string(e.what()).empty()) std::abort();
        return 0;
    }
    if (!request.args.is_array()) std::abort();
    try {
        const std::string result = parchway::run_bridge_call(table, request);
        // Whatever the arguments, a result is one JSON record the page can read.
        const auto back = parchway::Json::parse(result, nullptr, false);
        if (back.is_discarded() || !back.is_object()) std::abort();
        if (back.contains("error") && back.begin().key() != "error") std::abort();
    } catch (const parchway::BridgeError&) {
        // unknown or hidden operation: rejected
    } catch (const parchway::BridgeContractError&) {
        // an argument of a type outside the contract: rejected
    } catch (...) {
        // Anything else would reach the page as an unexplained failure.
        (void)parchway::failure_text(std::current_exception());
        std::abort();
    }
    return 0;
}
