#pragma once
// The client for Microsoft's online read-aloud service: the voice list over HTTPS (curl) and
// streamed synthesis over a TLS WebSocket (Boost.Beast).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "speech_service.hpp"

namespace parchway {

// Where the service lives. The program always uses online_endpoints(); tests point the client at
// a local fake.
struct Endpoints {
    std::string host;
    std::uint16_t port = 443;
    std::string base_path;   // voice list and synthesis paths are appended to it
    bool tls = true;
    std::string ca_file;     // trusted authorities in PEM; empty means the system's store
};

Endpoints online_endpoints();

// Limits on what the service may make us wait for or hold. Every exceeded one is a failure.
struct Bounds {
    std::chrono::milliseconds connect{10'000};      // TCP connect (and name lookup)
    std::chrono::milliseconds wait{20'000};         // any single wait for data
    std::chrono::milliseconds exchange{60'000};     // one synthesis socket, handshake to close
    std::chrono::milliseconds voice_fetch{30'000};  // the whole voice-list request
    std::size_t max_audio = 64u << 20;              // audio bytes per speak call
    std::size_t max_frame = 4u << 20;               // one WebSocket message
    std::size_t max_voice_list = 8u << 20;          // the voice-list body
    std::size_t max_marks = 100'000;                // word boundaries per speak call
};

class OnlineSpeechService : public SpeechService {
public:
    explicit OnlineSpeechService(Endpoints endpoints, Bounds bounds = {});

    nlohmann::json list_voices() override;
    void synthesize(const std::string& text, const std::string& voice, const std::string& rate,
                    const std::string& boundary,
                    const std::function<void(const SpeechChunk&)>& on_chunk) override;

    // The TLS settings for synthesis, made on first use and shared by every later exchange:
    // making them costs more than a short sentence's whole exchange on a near server.
    struct TlsContext;

private:
    Endpoints _endpoints;
    Bounds _bounds;
    std::mutex _tls_lock;
    std::shared_ptr<TlsContext> _tls;

    std::shared_ptr<TlsContext> _tls_context();
};

std::shared_ptr<SpeechService> make_online_speech_service(Endpoints endpoints, Bounds bounds = {});

// Unix seconds now, shifted by a correction learnt from a server's Date header.
std::int64_t unix_now(std::int64_t correction_seconds);

}  // namespace parchway
