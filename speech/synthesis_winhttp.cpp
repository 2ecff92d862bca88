// Streamed synthesis on Windows: one WebSocket per piece through WinHTTP, which brings the TLS,
// the certificate check against the system's store, the name lookup and the user's proxy
// settings. The same steps, bounds and failure texts as the Boost.Beast connection elsewhere.
#include "net/winhttp_support.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/duration_text.hpp"
#include "net/http_client.hpp"
#include "online_client.hpp"
#include "online_settings.hpp"
#include "protocol.hpp"

namespace parchway {
namespace {

using namespace winhttp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a finished turn waits for the service's answer to its close frame (as elsewhere).
constexpr milliseconds CLOSE_WAIT{3000};

// "host" or "[v6]", and ":port".
std::string where(const Endpoints& e) {
    const std::string name = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
    return name + ":" + std::to_string(e.port);
}

int as_timeout(milliseconds bound) {
    return static_cast<int>(std::clamp<long long>(bound.count(), 1, 0x7fffffff));
}

// What WinHTTP's callback reports for the step under way. WinHTTP runs asynchronously here
// because it keeps no time-out on a WebSocket's receive, and a synchronous receive cannot be
// called off: a service gone silent would hold the call for ever. Asynchronously, each step is
// waited for within its own bound, and closing the handles calls off whatever is pending.
//
// A send or receive that was called off may still be under way inside WinHTTP until it reports
// the handle closing, so the buffers it reads and writes live here, beside the record, and go
// only with it: never before every handle of the connection has closed.
struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    DWORD error = NO_ERROR;
    DWORD bytes = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    int closed_handles = 0;
    std::string received;          // the message being read
    std::deque<std::string> sent;  // every frame handed to WinHTTP; a deque never moves them
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    auto* completion = reinterpret_cast<Completion*>(context);
    if (completion == nullptr) return;  // the session's and connection's own news
    std::lock_guard lock(completion->mutex);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        completion->error = NO_ERROR;
        completion->finished = true;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
        const auto* read = static_cast<const WINHTTP_WEB_SOCKET_STATUS*>(info);
        completion->bytes = read->dwBytesTransferred;
        completion->type = read->eBufferType;
        completion->error = NO_ERROR;
        completion->finished = true;
        break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        // A WebSocket's failure begins with the same record.
        completion->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        completion->finished = true;
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: ++completion->closed_handles; break;
    // Our close frame went out; the step waited for is the service's answer to it.
    case WINHTTP_CALLBACK_STATUS_SHUTDOWN_COMPLETE: return;
    default: return;
    }
    completion->changed.notify_all();
}

// One piece's connection: its handles, its clock and the failure texts of each step.
class PieceConnection {
public:
    PieceConnection(const Endpoints& endpoints, const Bounds& bounds)
        : _endpoints(endpoints),
          _bounds(bounds),
          _deadline(Clock::now() + bounds.exchange),
          _completion(new Completion) {}
    ~PieceConnection() {
        const int ours = (_request ? 1 : 0) + (_socket ? 1 : 0) + _closed_already;
        _request.reset();
        _socket.reset();
        std::unique_lock lock(_completion->mutex);
        // The callback may still be told of our handles closing; it must find its record.
        if (!_completion->changed.wait_for(lock, std::chrono::seconds(5),
                                           [&] { return _completion->closed_handles >= ours; })) {
            lock.release();
            (void)_completion.release();  // kept for a late callback rather than freed under it
        }
    }
    PieceConnection(const PieceConnection&) = delete;
    PieceConnection& operator=(const PieceConnection&) = delete;

    // Opens the upgrade request; the refusal when the service answered something else than a
    // switch to the WebSocket protocol.
    std::optional<HandshakeRefusal> open(const std::string& user_agent, const std::string& target) {
        const std::string url =
            std::string(_endpoints.tls ? "https://" : "http://") + where(_endpoints) + target;
        _session = open_session(wide(user_agent), wide(url), WINHTTP_FLAG_ASYNC, _proxy);
        if (!_session) setup_failed("WinHTTP did not start");
        if (WinHttpSetStatusCallback(
                _session.get(), on_status,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                0) == WINHTTP_INVALID_STATUS_CALLBACK)
            setup_failed("the status callback");
        const int connect_ms = as_timeout(std::min(_bounds.connect, left()));
        const int wait_ms = as_timeout(std::min(_bounds.wait, left()));
        // The lookup and the connection share the connect bound, as elsewhere.
        if (!WinHttpSetTimeouts(_session.get(), connect_ms, connect_ms, wait_ms, wait_ms))
            setup_failed("the timeouts");
        _connection.reset(
            WinHttpConnect(_session.get(), wide(_endpoints.host).c_str(), _endpoints.port, 0));
        if (!_connection) connect_failed(GetLastError());
        _request.reset(WinHttpOpenRequest(_connection.get(), L"GET", wide(target).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          _endpoints.tls ? WINHTTP_FLAG_SECURE : 0));
        if (!_request) connect_failed(GetLastError());
        HINTERNET request = _request.get();
        // From here on the request's news, its closing included, reaches this connection.
        const auto context = reinterpret_cast<DWORD_PTR>(_completion.get());
        if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE,
                              const_cast<DWORD_PTR*>(&context), sizeof context))
            setup_failed("the request's context");
        if (!WinHttpSetTimeouts(request, connect_ms, connect_ms, wait_ms, wait_ms))
            setup_failed("the timeouts");
        if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
            setup_failed("the WebSocket upgrade");
        const std::wstring headers = wide("Origin: " + std::string(ORIGIN) +
                                          "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                                          "Accept-Language: " +
                                          std::string(ACCEPT_LANGUAGE) + "\r\n");
        if (!WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            setup_failed("the headers");

        // Lookup, connection, TLS and the request's going out: the connect bound, as elsewhere.
        auto code = step(_bounds.connect, [&] {
            return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                      WINHTTP_NO_REQUEST_DATA, 0, 0, context)
                       ? DWORD{NO_ERROR}
                       : GetLastError();
        });
        if (!code) no_answer("connecting to " + where(_endpoints), _bounds.connect);
        if (*code != NO_ERROR) connect_failed(*code);
        code = step(_bounds.wait, [&] {
            return WinHttpReceiveResponse(request, nullptr) ? DWORD{NO_ERROR} : GetLastError();
        });
        if (!code) no_answer("WebSocket handshake", _bounds.wait);
        if (*code != NO_ERROR) {
            if (certificate_failure(*code)) tls_failed(*code);
            if (timed_out(*code)) no_answer("WebSocket handshake", _bounds.wait);
            throw std::runtime_error("WebSocket handshake with the speech service failed: " +
                                     error_text(*code));
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX))
            throw std::runtime_error("WebSocket handshake with the speech service failed: " +
                                     error_text(GetLastError()));
        if (status != 101) {
            const std::string reason =
                std::string(trimmed(narrow(query_text(request, WINHTTP_QUERY_STATUS_TEXT))));
            if (status == 407 && _proxy)
                throw std::runtime_error("proxy refused: HTTP 407" +
                                         (reason.empty() ? "" : " " + reason) + " (the proxy at " +
                                         *_proxy + ", asked for a tunnel to " + where(_endpoints) +
                                         ")");
            return HandshakeRefusal{
                status, reason,
                std::string(trimmed(narrow(query_text(request, WINHTTP_QUERY_DATE))))};
        }
        _socket.reset(WinHttpWebSocketCompleteUpgrade(request, context));
        if (!_socket)
            throw std::runtime_error("WebSocket handshake with the speech service failed: " +
                                     error_text(GetLastError()));
        // The request's handle has done its work; the socket lives on its own.
        _request.reset();
        ++_closed_already;
        return std::nullopt;
    }

    void send_text(std::string text) {
        std::string& frame = _completion->sent.emplace_back(std::move(text));
        const auto code = step(_bounds.wait, [&] {
            return WinHttpWebSocketSend(_socket.get(), WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                        const_cast<char*>(frame.data()),
                                        static_cast<DWORD>(frame.size()));
        });
        if (!code) no_answer("sending to the speech service", _bounds.wait);
        if (*code == NO_ERROR) return;
        if (timed_out(*code)) no_answer("sending to the speech service", _bounds.wait);
        throw std::runtime_error("sending to the speech service failed: " + error_text(*code));
    }

    // Reads one whole message into message(); false when the service closed the connection.
    bool receive(bool& text, SpeechTurn& turn) {
        std::string& message = _completion->received;
        message.clear();
        for (;;) {
            const std::size_t had = message.size();
            const std::size_t room = std::min<std::size_t>(64 * 1024, _bounds.max_frame + 1 - had);
            message.resize(had + room);
            const auto code = step(_bounds.wait, [&] {
                return WinHttpWebSocketReceive(_socket.get(), message.data() + had,
                                               static_cast<DWORD>(room), nullptr, nullptr);
            });
            // Called off: WinHTTP may still write into the room given, so it keeps its size.
            if (!code) no_answer("waiting for speech", _bounds.wait);
            if (*code != NO_ERROR) {
                if (timed_out(*code)) no_answer("waiting for speech", _bounds.wait);
                throw std::runtime_error(turn.broken_off(TurnBreak::broken, error_text(*code)));
            }
            message.resize(had + _completion->bytes);
            const WINHTTP_WEB_SOCKET_BUFFER_TYPE type = _completion->type;
            if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) return false;
            if (message.size() > _bounds.max_frame)
                throw std::runtime_error(turn.broken_off(TurnBreak::too_big));
            text = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ||
                   type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
            if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ||
                type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE)
                return true;
        }
    }
    const std::string& message() const { return _completion->received; }

    // The close code and reason the service sent, as the failure names them.
    std::string closed_text() {
        USHORT status = 0;
        char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH + 1] = {};
        DWORD length = 0;
        if (WinHttpWebSocketQueryCloseStatus(_socket.get(), &status, reason,
                                             WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH,
                                             &length) != NO_ERROR)
            return "no close code";
        std::string text = "code " + std::to_string(status);
        if (length > 0) text += ": " + std::string(reason, length);
        return text;
    }

    // The speech is complete: say goodbye and give the service a short while to answer with its
    // own close frame, as the protocol has the closing side do, rather than cutting the connection
    // under it. No answer in time, or a failure, must not turn a finished turn into one: the
    // handles close all the same.
    void close() {
        const milliseconds bound = std::min(_bounds.wait, CLOSE_WAIT);
        const DWORD shut = WinHttpWebSocketShutdown(
            _socket.get(), WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
        if (shut != NO_ERROR && shut != ERROR_IO_PENDING) return;
        const auto until = Clock::now() + bound;
        std::string& rest = _completion->received;
        while (_socket && Clock::now() < until) {
            rest.resize(4 * 1024);
            const auto code =
                step(std::chrono::duration_cast<milliseconds>(until - Clock::now()), [&] {
                    return WinHttpWebSocketReceive(_socket.get(), rest.data(),
                                                   static_cast<DWORD>(rest.size()), nullptr,
                                                   nullptr);
                });
            if (!code || *code != NO_ERROR) return;
            if (_completion->type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) return;
        }
    }

private:
    const Endpoints& _endpoints;
    const Bounds& _bounds;
    Clock::time_point _deadline;
    std::unique_ptr<Completion> _completion;
    int _closed_already = 0;  // our handles closed before the end, whose closing is still news
    Handle _session, _connection, _request, _socket;
    std::optional<std::string> _proxy;

    // Starts one asynchronous step and waits for it within `bound` and what is left of the
    // exchange. The step's error code, NO_ERROR when it went well; nullopt when it ran out of
    // time, after the handles were closed to call it off.
    template <class Start>
    std::optional<DWORD> step(milliseconds bound, Start&& start) {
        {
            std::lock_guard lock(_completion->mutex);
            _completion->finished = false;
        }
        const DWORD started = start();
        if (started != NO_ERROR) return started;
        const auto until = std::min(Clock::now() + bound, _deadline);
        std::unique_lock lock(_completion->mutex);
        if (_completion->changed.wait_until(lock, until, [&] { return _completion->finished; }))
            return _completion->error;
        lock.unlock();
        call_off();
        return std::nullopt;
    }

    void call_off() {
        if (_socket) {
            _socket.reset();
            ++_closed_already;
        }
        if (_request) {
            _request.reset();
            ++_closed_already;
        }
    }

    milliseconds left() const {
        return std::max(milliseconds(0),
                        std::chrono::duration_cast<milliseconds>(_deadline - Clock::now()));
    }
    [[noreturn]] void exchange_over() const {
        throw std::runtime_error("the speech service took longer than " +
                                 duration_text(_bounds.exchange) + " for one exchange");
    }
    [[noreturn]] void no_answer(const std::string& what, milliseconds bound) const {
        if (left().count() <= 0) exchange_over();
        throw std::runtime_error(what + ": no answer from " + who() + " within " +
                                 duration_text(bound));
    }
    std::string who() const {
        return _proxy ? "the proxy at " + *_proxy : std::string("the speech service");
    }
    [[noreturn]] static void setup_failed(const char* what) {
        throw std::runtime_error(std::string("cannot set up the connection: ") + what + ": " +
                                 error_text(GetLastError()));
    }
    [[noreturn]] void tls_failed(DWORD code) const {
        throw std::runtime_error("TLS with the speech service failed: " + error_text(code));
    }
    // A failure before the request reached the service: lookup, connection, TLS.
    [[noreturn]] void connect_failed(DWORD code) const {
        if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED)
            throw std::runtime_error("cannot find " + who() + " " +
                                     (_proxy ? std::string() : _endpoints.host + ": ") +
                                     error_text(code));
        if (timed_out(code)) no_answer("connecting to " + where(_endpoints), _bounds.connect);
        if (certificate_failure(code)) tls_failed(code);
        throw std::runtime_error("cannot connect to " + who() + " at " + where(_endpoints) + ": " +
                                 error_text(code));
    }
};

}  // namespace

OnlineSpeechService::OnlineSpeechService(Endpoints endpoints, Bounds bounds, ClientOptions options)
    : _endpoints(std::move(endpoints)),
      _bounds(bounds),
      _identity(std::move(options.identity)),
      _proxy_environment(options.proxy_environment.value_or(ProxyEnvironment{})),
      _name_lookup(std::move(options.name_lookup)) {}

std::optional<std::string> OnlineSpeechService::_choose_voice_list_road(HttpRequest& request) {
    // No proxy named: the user's settings decide, and WinHTTP looks the names up itself.
    request.proxy.reset();
    return std::nullopt;
}

std::optional<HandshakeRefusal> OnlineSpeechService::_speak_piece(
    SpeechTurn& turn, const std::string& voice, const std::string& rate, const std::string& escaped,
    const std::function<void(const SpeechChunk&)>& on_chunk) {
    if (!_endpoints.ca_file.empty())
        throw std::runtime_error(
            "cannot set up the connection: a CA file is not used on Windows, where the system's "
            "certificate store decides; add the authority to the store");
    const std::int64_t correction = clock_correction();
    PieceConnection connection(_endpoints, _bounds);
    if (auto refusal = connection.open(
            _identity.user_agent,
            synthesis_target(_endpoints, _identity, unix_now(correction), random_hex32())))
        return refusal;

    const std::string timestamp = x_timestamp(unix_now(correction));
    connection.send_text(speech_config_frame(timestamp));
    connection.send_text(ssml_frame(random_hex32(), timestamp, voice, rate, escaped));

    turn.start_piece();
    for (;;) {
        bool text = false;
        if (!connection.receive(text, turn))
            throw std::runtime_error(turn.broken_off(TurnBreak::closed, connection.closed_text()));
        const std::string& message = connection.message();
        const TurnStep step = text ? turn.on_text(message) : turn.on_binary(message);
        for (const SpeechChunk& chunk : step.chunks) on_chunk(chunk);
        if (step.failure) throw std::runtime_error(*step.failure);
        if (step.end) break;
    }
    connection.close();
    return std::nullopt;
}

}  // namespace parchway
