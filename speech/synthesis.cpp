// Streamed synthesis: one TLS WebSocket per piece of text, every step bounded in time.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/duration_text.hpp"
#include "base/base64.hpp"
#include "online_client.hpp"
#include "online_settings.hpp"
#include "protocol.hpp"
#include "turn.hpp"

namespace parchway {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs one asynchronous step on the call's own io_context, for no longer than its bound or what
// is left of the exchange; on time-out the socket is closed so the step completes, and we throw.
class Stepper {
public:
    // The exchange clock starts at construction, not at the first step. `abort` must make any
    // pending operation complete, because a timed-out step then runs the io_context until nothing
    // is left.
    Stepper(net::io_context& ioc, milliseconds exchange, std::function<void()> abort)
        : _ioc(ioc),
          _exchange(exchange),
          _deadline(Clock::now() + exchange),
          _abort(std::move(abort)) {}

    // Returns the operation's own error code for the caller to judge; only running out of time
    // throws.
    template <class Initiate>
    beast::error_code step(milliseconds bound, const std::string& what, Initiate&& initiate,
                           const std::string& who = "the speech service") {
        return step_until(Clock::now() + bound, bound, what, std::forward<Initiate>(initiate), who);
    }

    // The same with a deadline shared with earlier steps; `bound` is what a time-out reports.
    template <class Initiate>
    beast::error_code step_until(Clock::time_point deadline, milliseconds bound,
                                 const std::string& what, Initiate&& initiate,
                                 const std::string& who = "the speech service") {
        // Remembers which limit is the nearer one, so that a time-out names the bound that really
        // ended the step.
        const bool by_exchange = _deadline < deadline;
        const auto end = std::min(deadline, _deadline);
        // The cast drops fractions of a millisecond, so less than 1 ms left counts as none: the
        // operation is started, not waited for, and reported as timed out.
        const milliseconds limit =
            std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(end - Clock::now()));
        std::optional<beast::error_code> result;
        // The handler takes whatever follows the error code, such as a byte count or the connected
        // endpoint, so one handler serves connects, handshakes, reads and writes.
        initiate([&result](beast::error_code ec, auto&&...) { result = ec; });
        // The previous step left the io_context stopped when it ran out of work; without a restart
        // this run would return at once.
        _ioc.restart();
        if (limit.count() > 0) _ioc.run_for(limit);
        if (!result) {
            _abort();
            _ioc.restart();
            // The handler writes to the local `result`, and the operation may still use the
            // caller's buffers, so it has to finish before the exception unwinds them.
            _ioc.run();
            if (by_exchange)
                throw std::runtime_error("the speech service took longer than " +
                                         duration_text(_exchange) + " for one exchange");
            throw std::runtime_error(what + ": no answer from " + who + " within " +
                                     duration_text(bound));
        }
        return *result;
    }

    // For work done outside the io_context, such as the name lookup, which step cannot cut short.
    // Never negative.
    milliseconds left() const {
        return std::max(milliseconds(0),
                        std::chrono::duration_cast<milliseconds>(_deadline - Clock::now()));
    }

private:
    net::io_context& _ioc;
    milliseconds _exchange;
    Clock::time_point _deadline;
    std::function<void()> _abort;
};

// What one speak call needs for every piece, and its turn, which keeps what the pieces gathered.
struct CallState {
    // The members are references to the arguments and locals of _speak_piece and to its service
    // object, so a CallState must not outlive that call.
    const Endpoints& endpoints;
    const Bounds& bounds;
    const ClientIdentity& identity;
    // Empty means a direct connection to the service.
    const std::optional<HttpProxy>& proxy;
    const NameLookup& name_lookup;
    const std::string& voice;
    const std::string& rate;
    const std::function<void(const SpeechChunk&)>& on_chunk;
    SpeechTurn& turn;
};

// "host" or "[v6]", with ":port" when the port is not the scheme's own (or always, for CONNECT).
std::string authority(const std::string& host, std::uint16_t port, bool with_port) {
    // A colon can only mean an IPv6 address here, as the host comes without a port: "::1" with
    // port 443 becomes "[::1]:443".
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return with_port ? name + ":" + std::to_string(port) : name;
}

// Over TLS, port 443 gives the bare host and 8443 gives "host:8443"; port 443 without TLS is not
// the default and is written out.
std::string host_header(const Endpoints& e) {
    const bool default_port = (e.tls && e.port == 443) || (!e.tls && e.port == 80);
    return authority(e.host, e.port, !default_port);
}

// The first hop's addresses, found and connected to within the connect bound together: a name
// lookup that hangs must not hold the call past it.
template <class Ws>
void connect_first_hop(Ws& ws, Stepper& stepper, const CallState& call, const std::string& who,
                       const std::string& host, std::uint16_t port) {
    const Bounds& b = call.bounds;
    // Fixed before the lookup so that both share it: with a bound of 10 s, a lookup of 4 s leaves
    // 6 s for connecting.
    const auto deadline = Clock::now() + b.connect;
    const std::string where = authority(host, port, true);
    std::vector<tcp::endpoint> endpoints;
    const auto addresses =
        look_up_within(call.name_lookup, who, host, port, std::min(b.connect, stepper.left()));
    for (const std::string& text : addresses) {
        beast::error_code bad;
        const auto address = net::ip::make_address(text, bad);
        // An address that cannot be parsed is skipped; the call fails here only when none remains.
        if (!bad) endpoints.emplace_back(address, port);
    }
    if (endpoints.empty())
        throw std::runtime_error("cannot find " + who + " " + host + ": no usable address");
    // Tries the endpoints in the order of the lookup until one accepts, all within the one
    // deadline.
    const beast::error_code ec = stepper.step_until(
        deadline, b.connect, "connecting to " + where,
        [&](auto handler) { beast::get_lowest_layer(ws).async_connect(endpoints, handler); }, who);
    if (ec)
        throw std::runtime_error("cannot connect to " + who + " at " + where + ": " + ec.message());
}

// Asks the proxy for a tunnel to the service; the connection then carries the service's own
// TLS as if it had been made directly.
template <class Ws>
void open_tunnel(Ws& ws, Stepper& stepper, const CallState& call) {
    // The caller must have checked that a proxy is set and have connected `ws` to it.
    const HttpProxy& proxy = *call.proxy;
    const Endpoints& ep = call.endpoints;
    const std::string who = "the proxy at " + proxy.where();
    auto& lowest = beast::get_lowest_layer(ws);
    // CONNECT names its target with the port even when that is the default one.
    const std::string target = authority(ep.host, ep.port, true);
    http::request<http::empty_body> request{http::verb::connect, target, 11};
    request.set(http::field::host, target);
    request.set(http::field::user_agent, call.identity.user_agent);
    request.set(http::field::proxy_connection, "keep-alive");
    if (proxy.user)
        request.set(http::field::proxy_authorization,
                    "Basic " + base64_encode(*proxy.user + ":" + proxy.password));
    beast::error_code ec = stepper.step(
        call.bounds.wait, "asking for a tunnel to the speech service",
        [&](auto handler) { http::async_write(lowest, request, handler); }, who);
    if (ec)
        throw std::runtime_error("the proxy at " + proxy.where() + " broke off: " + ec.message());

    // Lives only as long as this function: bytes read past the proxy's header would be lost to the
    // TLS or WebSocket layer above, which is why leftovers are refused below.
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    // Reads the header alone. A successful answer to CONNECT has no body, and what follows it
    // belongs to the tunnel.
    ec = stepper.step(
        call.bounds.wait, "waiting for the tunnel to the speech service",
        [&](auto handler) { http::async_read_header(lowest, buffer, parser, handler); }, who);
    if (ec)
        throw std::runtime_error("the proxy at " + proxy.where() +
                                 " gave no readable answer: " + ec.message());
    const auto& response = parser.get();
    // Any 2xx opens the tunnel: 200 / 100 is 2, while 407 / 100 is 4 and is reported with the
    // proxy's own reason.
    if (response.result_int() / 100 != 2)
        throw std::runtime_error(
            "proxy refused: HTTP " + std::to_string(response.result_int()) +
            (response.reason().empty() ? "" : " " + std::string(response.reason())) +
            " (the proxy at " + proxy.where() + ", asked for a tunnel to " + target + ")");
    // Nothing may come before the service's own first bytes, which answer ours.
    if (buffer.size() != 0)
        throw std::runtime_error("the proxy at " + proxy.where() +
                                 " sent data into the tunnel before it was used");
}

// Tells OpenSSL which name or address the certificate must carry. It has to run before the
// handshake, which then fails on a mismatch because the context asks for ssl::verify_peer.
void verify_peer(SSL* ssl, const std::string& host) {
    boost::system::error_code ec;
    // The error code is no failure here; it only tells a name from a literal address.
    net::ip::make_address(host, ec);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (!ec) {
        // An address: check it against the certificate's IP entries; SNI does not carry addresses.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            throw std::runtime_error("cannot verify the speech service's address " + host);
        return;
    }
    // A wildcard must stand for a whole label: "*.example.com" is accepted, "sp*.example.com" is
    // not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1 ||
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str())) != 1)
        throw std::runtime_error("cannot set the speech service's host name " + host);
}

// Gives "code 1000" when the service sent no reason, otherwise the code, a colon and the reason.
std::string closed_text(const websocket::close_reason& reason) {
    std::string text = "code " + std::to_string(reason.code);
    if (!reason.reason.empty()) text += ": " + std::string(reason.reason.c_str());
    return text;
}

// Takes one piece from connection to goodbye. Returns nullopt once the piece was spoken and a
// refusal when the service answered the upgrade with something else; other failures throw. The
// same code serves plain and TLS streams, with the lowest layer as the common ground.
template <class Ws>
std::optional<HandshakeRefusal> talk(Ws& ws, net::io_context& ioc, CallState& call,
                                     const std::string& escaped, std::int64_t correction) {
    const Endpoints& ep = call.endpoints;
    const Bounds& b = call.bounds;
    // The exchange bound covers everything from here on, connecting and tunnel included. Closing
    // the TCP socket beneath all layers ends a pending operation at whichever layer it waits.
    Stepper stepper(ioc, b.exchange, [&] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    });
    if (call.proxy) {
        connect_first_hop(ws, stepper, call, "the proxy", call.proxy->host, call.proxy->port);
        open_tunnel(ws, stepper, call);
    } else {
        connect_first_hop(ws, stepper, call, "the speech service", ep.host, ep.port);
    }
    // The request goes out as two small writes; with Nagle's algorithm the second would wait for
    // the service's delayed acknowledgement of the first (40 ms and more) before any speech starts.
    beast::error_code ec;
    // The socket must be open for this, hence after connecting. A failure is ignored, since it
    // would cost only time.
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);

    // Decided at compile time because a plain stream has no TLS layer whose native_handle could be
    // called.
    if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
        // The service's host is checked even behind a proxy, as the TLS runs through the tunnel
        // and ends at the service.
        verify_peer(ws.next_layer().native_handle(), ep.host);
        ec = stepper.step(b.wait, "TLS handshake", [&](auto handler) {
            ws.next_layer().async_handshake(ssl::stream_base::client, handler);
        });
        if (ec) throw std::runtime_error("TLS with the speech service failed: " + ec.message());
    }

    // A longer message makes the read fail with message_too_big, reported below as
    // TurnBreak::too_big.
    ws.read_message_max(b.max_frame);
    // Must be set before the handshake, which calls the decorator while building its request. The
    // agent is held by reference and belongs to the service object, which outlasts the connection.
    ws.set_option(websocket::stream_base::decorator(
        [&agent = call.identity.user_agent](websocket::request_type& req) {
            req.set(http::field::origin, std::string(ORIGIN));
            req.set(http::field::user_agent, agent);
            req.set(http::field::pragma, "no-cache");
            req.set(http::field::cache_control, "no-cache");
            req.set(http::field::accept_language, std::string(ACCEPT_LANGUAGE));
        }));
    const std::string target =
        synthesis_target(ep, call.identity, unix_now(correction), random_hex32());
    websocket::response_type response;
    ec = stepper.step(b.wait, "WebSocket handshake", [&](auto handler) {
        ws.async_handshake(response, host_header(ep), target, handler);
    });
    // Tested before the general error: the service did answer, so its status, reason and Date
    // header (empty if absent) are returned to the caller instead of thrown.
    if (ec == websocket::error::upgrade_declined)
        return HandshakeRefusal{response.result_int(), std::string(response.reason()),
                                std::string(response[http::field::date])};
    if (ec)
        throw std::runtime_error("WebSocket handshake with the speech service failed: " +
                                 ec.message());

    // Both frames carry this one timestamp, made with the same clock correction as the target.
    const std::string timestamp = x_timestamp(unix_now(correction));
    // The configuration goes out before the text to speak, each as its own text message and each
    // with its own wait bound.
    for (const std::string& frame :
         {speech_config_frame(timestamp),
          ssml_frame(random_hex32(), timestamp, call.voice, call.rate, escaped)}) {
        ws.text(true);
        ec = stepper.step(b.wait, "sending to the speech service",
                          [&](auto handler) { ws.async_write(net::buffer(frame), handler); });
        if (ec) throw std::runtime_error("sending to the speech service failed: " + ec.message());
    }

    // Comes after both sends and before the first read, so the turn is told of the new piece
    // before any of its messages.
    call.turn.start_piece();
    beast::flat_buffer buffer;
    for (;;) {
        // async_read appends to the buffer; without clearing, each message would still begin with
        // the previous ones.
        buffer.clear();
        // The wait bound applies to each message afresh, so long speech may go on while messages
        // keep coming, up to the exchange bound.
        ec = stepper.step(b.wait, "waiting for speech",
                          [&](auto handler) { ws.async_read(buffer, handler); });
        if (ec) {
            if (ec == websocket::error::closed)
                throw std::runtime_error(
                    call.turn.broken_off(TurnBreak::closed, closed_text(ws.reason())));
            if (ec == websocket::error::message_too_big)
                throw std::runtime_error(call.turn.broken_off(TurnBreak::too_big));
            throw std::runtime_error(call.turn.broken_off(TurnBreak::broken, ec.message()));
        }
        // A view into the buffer without a copy, possible because flat_buffer keeps its bytes
        // contiguous. It is good only until the next clear.
        const std::string_view message(static_cast<const char*>(buffer.data().data()),
                                       buffer.size());
        const TurnStep step =
            ws.got_text() ? call.turn.on_text(message) : call.turn.on_binary(message);
        // Chunks are handed on before the failure is looked at, so what a failing message still
        // yielded is not lost, and before the buffer is reused. An exception from on_chunk ends
        // the exchange.
        for (const SpeechChunk& chunk : step.chunks) call.on_chunk(chunk);
        if (step.failure) throw std::runtime_error(*step.failure);
        if (step.end) break;
    }

    // The speech is complete; a slow or failed goodbye must not turn it into a failure.
    try {
        // Waits 3 s at most, even if the wait bound is 10 s. The returned error code is dropped on
        // purpose, and a time-out, which throws, is caught below.
        stepper.step(std::min(b.wait, milliseconds(3000)), "closing",
                     [&](auto handler) { ws.async_close(websocket::close_code::normal, handler); });
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<HandshakeRefusal> exchange_piece(CallState& call, ssl::context* tls,
                                               const std::string& escaped,
                                               std::int64_t correction) {
    // Each piece has its own io_context, run only by the calling thread. It is declared before the
    // stream so that the stream is destroyed first.
    net::io_context ioc(1);
    // A null context selects an unencrypted connection.
    if (tls == nullptr) {
        websocket::stream<beast::tcp_stream> ws(ioc);
        return talk(ws, ioc, call, escaped, correction);
    }
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, *tls);
    return talk(ws, ioc, call, escaped, correction);
}

}  // namespace

// Made once and then only read: OpenSSL lets many connections share one context across threads.
struct OnlineSpeechService::TlsContext {
    ssl::context context{ssl::context::tls_client};
};

// The lock is held while the authorities are loaded, so calls arriving together build the context
// once. The shared pointer keeps it alive for as long as a caller uses it.
std::shared_ptr<OnlineSpeechService::TlsContext> OnlineSpeechService::_tls_context() {
    std::lock_guard guard(_tls_lock);
    if (_tls) return _tls;
    // A failure is not kept: the next call tries again (the authorities' file may be back).
    auto made = std::make_shared<TlsContext>();
    ssl::context& context = made->context;
    // Leaves TLS 1.2 and newer.
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    context.set_verify_mode(ssl::verify_peer);
    // A given file replaces the system's default authorities rather than adding to them.
    if (_endpoints.ca_file.empty()) context.set_default_verify_paths();
    else
        context.load_verify_file(_endpoints.ca_file);
    // Stored only after the loading, which throws on failure, so a half-configured context never
    // reaches another call.
    _tls = std::move(made);
    return _tls;
}

std::optional<HandshakeRefusal> OnlineSpeechService::_speak_piece(
    SpeechTurn& turn, const std::string& voice, const std::string& rate, const std::string& escaped,
    const std::function<void(const SpeechChunk&)>& on_chunk) {
    std::optional<HttpProxy> proxy;
    try {
        // Decided before anything is connected, so an unusable proxy setting fails the piece
        // instead of leading to a direct connection.
        proxy = proxy_for(_proxy_environment, _endpoints.tls, _endpoints.host);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(e.what());
    }
    CallState call{_endpoints, _bounds, _identity, proxy, _name_lookup,
                   voice,      rate,    on_chunk,  turn};
    // Held in a local until the exchange is over, since only a raw pointer is passed on.
    const std::shared_ptr<TlsContext> tls = _endpoints.tls ? _tls_context() : nullptr;
    // The correction is read once per piece, so the request target and the frames' timestamps
    // agree on the clock.
    return exchange_piece(call, tls ? &tls->context : nullptr, escaped, clock_correction());
}

}  // namespace parchway
