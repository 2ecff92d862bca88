#pragma once
// The client for Microsoft's online read-aloud service: the voice list over HTTPS (with the one
// HTTP client) and streamed synthesis over a TLS WebSocket. What is the same everywhere (the
// pieces of a long text, the clock retry, the wording) lives in online_client.cpp; each system
// brings how one piece crosses one connection and which road the requests take: Boost.Beast and
// the proxy variables elsewhere (synthesis.cpp, road_proxy_variables.cpp), WinHTTP and the
// user's proxy settings on Windows (synthesis_winhttp.cpp).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client_identity.hpp"
#include "name_lookup.hpp"
#include "proxy.hpp"
#include "speech_service.hpp"
#include "turn.hpp"

namespace parchway {

// Where the service lives. The program always uses online_endpoints(); tests point the client at
// a local fake.
struct Endpoints {
    std::string host;
    std::uint16_t port = 443;
    std::string base_path;  // voice list and synthesis paths are appended to it
    bool tls = true;
    std::string ca_file;  // trusted authorities in PEM; empty means the system's store
};

Endpoints online_endpoints();

// Limits on what the service may make us wait for or hold. Every exceeded one is a failure.
struct Bounds {
    std::chrono::milliseconds connect{10'000};      // name lookup and TCP connect together
    std::chrono::milliseconds wait{20'000};         // any single wait for data
    std::chrono::milliseconds exchange{60'000};     // one synthesis socket, handshake to close
    std::chrono::milliseconds voice_fetch{30'000};  // the whole voice-list request
    std::size_t max_audio = 64u << 20;              // audio bytes per speak call
    std::size_t max_frame = 4u << 20;               // one WebSocket message
    std::size_t max_voice_list = 8u << 20;          // the voice-list body
    std::size_t max_marks = 100'000;                // word boundaries per speak call
};

// How the client introduces itself and how it reaches the service.
struct ClientOptions {
    ClientIdentity identity = builtin_client_identity();
    // The proxy variables; nullopt: the process's own, read when the service is made. Windows
    // takes the user's proxy settings instead, as its browsers do.
    std::optional<ProxyEnvironment> proxy_environment;
    // Empty: the system's resolver. Windows looks names up inside WinHTTP.
    NameLookup name_lookup;
};

// A refused WebSocket handshake: what the service answered instead of switching protocols.
struct HandshakeRefusal {
    unsigned status = 0;
    std::string reason;
    std::string date;  // the answer's Date header, which a clock retry learns from
};

// The request line's target of one synthesis connection.
std::string synthesis_target(const Endpoints& endpoints, const ClientIdentity& identity,
                             std::int64_t unix_seconds, const std::string& connection_id);

// A fresh connection or request id: 32 lowercase hexadecimal digits from the system's random
// source.
std::string random_hex32();

struct HttpRequest;

// What a 403 adds to its failure: the refusal reads the same for a stale client as for a clock
// that is off, and the user can do something about one of them.
inline constexpr std::string_view REFUSED_ADVICE =
    "Parchway's speech client may be out of date, or this computer's clock is wrong.";

class OnlineSpeechService : public SpeechService {
public:
    explicit OnlineSpeechService(Endpoints endpoints, Bounds bounds = {},
                                 ClientOptions options = {});

    nlohmann::json list_voices() override;
    void synthesize(const std::string& text, const std::string& voice, const std::string& rate,
                    const std::string& boundary,
                    const std::function<void(const SpeechChunk&)>& on_chunk) override;

    // The TLS settings for synthesis, made on first use and shared by every later exchange:
    // making them costs more than a short sentence's whole exchange on a near server.
    struct TlsContext;

    // Seconds to add to this computer's clock for the service's tokens: learnt from the Date
    // of the first 403 and kept for the run, so a computer whose clock is off pays one refused
    // request, not one per sentence. Shared by every exchange and the voice list.
    std::int64_t clock_correction() const { return _clock_correction.load(); }

private:
    Endpoints _endpoints;
    Bounds _bounds;
    ClientIdentity _identity;
    ProxyEnvironment _proxy_environment;
    NameLookup _name_lookup;
    std::atomic<std::int64_t> _clock_correction{0};
    std::mutex _tls_lock;
    std::shared_ptr<TlsContext> _tls;

    std::shared_ptr<TlsContext> _tls_context();
    // Learns the correction from a refusal's Date header; false when it carries none.
    bool _learn_clock(std::string_view date);
    // One piece of a long text over one connection of its own, with the clock correction as it
    // stands; nullopt once its turn has ended.
    std::optional<HandshakeRefusal> _speak_piece(
        SpeechTurn& turn, const std::string& voice, const std::string& rate,
        const std::string& escaped, const std::function<void(const SpeechChunk&)>& on_chunk);
    // Sets the voice list request's road (proxy, addresses already looked up); returns the proxy
    // it goes through, "host:port", for a refusal to name, or nullopt when it goes direct or the
    // system decides.
    std::optional<std::string> _choose_voice_list_road(HttpRequest& request);
};

std::shared_ptr<SpeechService> make_online_speech_service(Endpoints endpoints, Bounds bounds = {},
                                                          ClientOptions options = {});

// Unix seconds now, shifted by a correction learnt from a server's Date header.
std::int64_t unix_now(std::int64_t correction_seconds);

}  // namespace parchway
