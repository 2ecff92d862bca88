#pragma once
// A local stand-in for Microsoft's online read-aloud service: it listens on 127.0.0.1 on a free
// port and speaks the real protocol (voice list over HTTP(S), synthesis over a WebSocket), over
// TLS with a certificate authority made for this instance, or plain. Tests choose how it behaves.
//
//   parchway::testing::FakeSpeechService fake;
//   parchway::Api api(parchway::make_online_speech_service(fake.endpoints()));
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/online_client.hpp"
#include "speech/speech_service.hpp"

namespace parchway::testing {

enum class VoiceListBehaviour {
    normal,              // the records of voice_records()
    drop,                // closes the connection without answering: the service is "down"
    refuse,              // answers with refusal_status()
    missing_short_name,  // one record lacks "ShortName"
    malformed,           // the body is not JSON
};

enum class SynthesisBehaviour {
    normal,              // turn.start, word boundaries and MP3 frames for every word, turn.end
    refuse,              // answers the handshake with refusal_status()
    close_mid_stream,    // sends the first word's audio, then closes with 1007
    truncated_frame,     // a binary frame whose header length runs past its end
    silence,             // reads the request and never answers
    audio_flood,         // sends audio until the client gives up
    frame_without_path,  // a text frame with no Path header before the words, then as normal
    malformed_metadata,  // an audio.metadata body that is not JSON, then waits
    no_turn_end,         // every word, then neither turn.end nor close: silence
    tiny_frames,         // TINY_FRAMES one-byte audio frames, then turn.end
    huge_offsets,        // as normal, but every word boundary at the largest 64-bit offset
};

struct FakeWord {
    std::int64_t offset;    // 100-ns ticks within the request's audio
    std::int64_t duration;  // 100-ns ticks
    std::string text;
};

struct FakeSpeechSetup {
    bool tls = true;
    std::uint16_t port = 0;  // 0: a free one
    // The names of the certificate it presents: another host's make a client refuse it.
    std::string certificate_names = "IP:127.0.0.1,DNS:localhost";
    // What it says when it behaves normally: the voice list and the chunks of this service
    // (a ScriptedSpeech, say), sent as the real service frames them; a failure it throws ends
    // the exchange with close code 1011 and the failure's text. Empty: voice_records() and
    // the words of each text, FRAMES_PER_WORD MP3 frames each.
    std::shared_ptr<SpeechService> speech;
};

class FakeSpeechService {
public:
    explicit FakeSpeechService(bool tls = true, std::uint16_t port = 0);
    explicit FakeSpeechService(FakeSpeechSetup setup);
    ~FakeSpeechService();
    FakeSpeechService(const FakeSpeechService&) = delete;
    FakeSpeechService& operator=(const FakeSpeechService&) = delete;

    // Where the client should go: 127.0.0.1, the port, the base path, TLS and the CA file.
    Endpoints endpoints() const;
    std::uint16_t port() const;
    std::string ca_file() const;  // empty for a plain fake

    void set_voice_list(VoiceListBehaviour behaviour);
    void set_synthesis(SynthesisBehaviour behaviour);
    void set_refusal_status(unsigned status);  // 403, 429, 503, ...
    // How long the voice list takes to answer, to make overlapping calls overlap.
    void set_voice_list_delay(std::chrono::milliseconds delay);
    // Browser versions older than this major number are refused with 403, as the service
    // refuses versions it considers stale. A Sec-MS-GEC-Version that is not "1-" and four
    // numbers, or a user agent not naming Edge of the same major version, is always refused.
    void set_oldest_edge_major(int major);
    // The fake's clock runs this far ahead; it then checks Sec-MS-GEC against its own clock and
    // answers a stale token with 403 and its Date, as the real service does.
    void set_clock_skew(std::chrono::seconds skew);
    // How long the fake holds its answer to a client's close frame after a finished turn.
    void set_close_answer_delay(std::chrono::milliseconds delay);

    int voice_list_requests() const;
    int handshakes() const;  // WebSocket upgrade requests, refused ones included
    int exchanges() const;   // accepted WebSocket connections
    // Close frames a client sent after a finished turn and then kept the connection open for
    // the fake's answer, which comes set_close_answer_delay() late; counted only with a delay.
    int closes_waited_for() const;
    std::vector<std::string> ssml_received() const;  // bodies of the ssml frames, in order
    std::map<std::string, std::string> last_handshake_headers() const;
    std::string last_handshake_target() const;

    // The voice records the list serves: 64 of them, with edge cases (no Gender, "en" and
    // "EN-US" locales, "Neural" twice, extra members).
    static nlohmann::json voice_records();
    // The word boundaries the fake sends for one request's text (split at white space).
    static std::vector<FakeWord> words_for(const std::string& text);
    // MP3 frames sent per word.
    static constexpr std::size_t FRAMES_PER_WORD = 12;
    // Audio frames sent by SynthesisBehaviour::tiny_frames.
    static constexpr std::size_t TINY_FRAMES = 10'000;

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace parchway::testing
