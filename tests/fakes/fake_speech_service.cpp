/*
 * Plays a speech service on the loopback interface, over TLS or plain, so that a client can be
 * tested against normal and failing answers. LoopbackServer hands each connection to
 * State::serve(), which does the TLS handshake if there is one, and then handle() reads one HTTP
 * request and routes it to the voice list or to a WebSocket synthesis. Tests steer the answers
 * with setters and read back what was recorded; both go through State, whose mutex guards the
 * settings and records while atomics hold the counters. A synthesis reads the configuration
 * message, then the SSML, and streams word metadata and audio that are either made up here or
 * taken from a given SpeechService.
 */
#include "fake_speech_service.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "mp3_frames.hpp"
#include "speech/online_settings.hpp"
#include "speech/protocol.hpp"
#include "loopback_server.hpp"
#include "loopback_tls.hpp"

namespace parchway::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Used by endpoints() to tell the client where to go and by handle() to match requests, so the two
// cannot drift apart.
const std::string BASE_PATH = "/consumer/speech/synthesize/readaloud";

// gmtime_r fills the caller's own tm, so calls from several connections share no buffer. Second 0
// gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, well within the array.
std::string http_date(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[64];
    std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return out;
}

// Returns the first match as it stands, without percent-decoding, and an empty string both for a
// missing name and for an empty value. Names are compared with case, which matters because the two
// routes spell the client token differently.
std::string query_value(const std::string& target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::size_t at = q + 1;
    while (at < target.size()) {
        // After the last pair find() gives npos, which min() turns into the end of the string; at
        // then passes the size and the loop stops. For "/p?a=1&b=2" and "b", the first pair spans
        // 3 to 6, the second starts at 7 and yields "2".
        const auto end = std::min(target.find('&', at), target.size());
        const std::string pair = target.substr(at, end - at);
        if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

// Takes the first opening mark and the first closing mark after it. A missing mark gives the same
// empty string as nothing between the two, so callers cannot tell these cases apart.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
    const auto a = s.find(open);
    if (a == std::string::npos) return {};
    const auto b = s.find(close, a + open.size());
    if (b == std::string::npos) return {};
    return s.substr(a + open.size(), b - a - open.size());
}

// The ampersand entity must come last: "&amp;lt;" then becomes the literal text "&lt;", whereas
// decoding it first would turn it into "<". Searching on from at + 1 keeps a freshly written "&"
// from being decoded a second time.
std::string unescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [entity, text] : entities)
        for (auto at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1))
            s.replace(at, std::string(entity).size(), text);
    return s;
}

std::string text_frame(const std::string& path, const std::string& body) {
    return "X-RequestId:0123456789abcdef0123456789abcdef\r\nContent-Type:application/json; "
           "charset=utf-8\r\nPath:" +
           path + "\r\n\r\n" + body;
}

// A binary message starts with the length of its headers in two bytes, high byte first, then come
// the headers and the payload. The headers here are 83 bytes, so the prefix is 0x00 0x53.
// claimed_extra raises only the announced length and adds no bytes: with 500 the prefix says 583,
// or 0x02 0x47.
std::string audio_frame(const std::string& payload, std::size_t claimed_extra = 0) {
    const std::string headers =
        "X-RequestId:0123456789abcdef0123456789abcdef\r\nContent-Type:audio/mpeg\r\nPath:audio\r\n";
    const std::size_t length = headers.size() + claimed_extra;
    std::string frame;
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
    return frame + headers + payload;
}

// Length counts the bytes of the UTF-8 text, not its characters. dump() throws on text that is not
// valid UTF-8.
std::string metadata(const FakeWord& w) {
    return nlohmann::json{
        {"Metadata",
         {{{"Type", "WordBoundary"},
           {"Data",
            {{"Offset", w.offset},
             {"Duration", w.duration},
             {"text",
              {{"Text", w.text}, {"Length", w.text.size()}, {"BoundaryType", "WordBoundary"}}}}}}}}}
        .dump();
}

// What the service's XML parser would find wrong with an SSML body: bytes that are no UTF-8,
// characters XML 1.0 has not, markup or an undefined entity inside the spoken text.
std::optional<std::string> ssml_fault(const std::string& ssml) {
    for (std::size_t at = 0; at < ssml.size();) {
        const auto b0 = static_cast<unsigned char>(ssml[at]);
        // The lead byte gives the length of the sequence: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 matches no case and gets 0, which is reported as a fault.
        std::size_t n = b0 < 0x80         ? 1
                        : (b0 >> 5) == 6  ? 2
                        : (b0 >> 4) == 14 ? 3
                        : (b0 >> 3) == 30 ? 4
                                          : 0;
        // The length check must come before the loop below, which reads n - 1 further bytes; a
        // sequence cut off by the end of the body is caught here.
        if (n == 0 || at + n > ssml.size()) return "invalid UTF-8 at byte " + std::to_string(at);
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For C3 A9 this leaves 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
        std::uint32_t c = n == 1 ? b0 : b0 & (0x7Fu >> n);
        for (std::size_t i = 1; i < n; ++i) {
            const auto b = static_cast<unsigned char>(ssml[at + i]);
            if ((b & 0xC0) != 0x80) return "invalid UTF-8 at byte " + std::to_string(at);
            c = c << 6 | (b & 0x3Fu);
        }
        // Indexed by n, the smallest code point that needs that many bytes. It catches overlong
        // forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values above 0x10FFFF are
        // refused along with them.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return "invalid UTF-8 at byte " + std::to_string(at);
        // The upper end needs no test here, as values above 0x10FFFF have already been returned as
        // faults. Control characters such as U+0000 and the noncharacters U+FFFE and U+FFFF are
        // valid UTF-8 but fail this test.
        const bool xml_char = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                              (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (!xml_char) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            return std::string("character ") + code + " is not allowed in XML";
        }
        at += n;
    }
    // Only the spoken text is searched, since the rest of the SSML is markup by right. If the
    // marks are not found the text is empty and the two checks below pass.
    const std::string text = between(ssml, "'+0%'>", "</prosody>");
    if (text.find('<') != std::string::npos) return "markup inside the prosody element";
    for (auto amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1)) {
        // The same five entities that unescape() decodes. Anything else after an ampersand is a
        // fault, "&nbsp;" for example.
        static const char* const entities[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
        bool known = false;
        for (const char* entity : entities)
            known = known || text.compare(amp, std::strlen(entity), entity) == 0;
        if (!known) return "an undefined entity or a bare '&'";
    }
    return std::nullopt;
}

// The major number of "1-<major>.<minor>.<build>.<patch>"; -1 when the value has not that form.
int version_major(const std::string& value) {
    if (!value.starts_with("1-")) return -1;
    int groups = 0, major = -1;
    std::size_t at = 2;
    // The loop also runs with at equal to the size, so that a trailing dot is seen as an empty
    // group: "1-130." comes back with at at the end, finds no digit and returns -1.
    while (at <= value.size()) {
        std::size_t end = at;
        while (end < value.size() && std::isdigit(static_cast<unsigned char>(value[end]))) ++end;
        if (end == at) return -1;
        // Six digits at most go to std::stoi, so a very long number cannot overflow and throw.
        // "1-130.0.2849.68" has four groups and gives 130.
        if (groups++ == 0) major = std::stoi(value.substr(at, std::min<std::size_t>(end - at, 6)));
        if (end == value.size()) break;
        if (value[end] != '.') return -1;
        at = end + 1;
    }
    return groups == 4 ? major : -1;
}

}  // namespace

// Everything a connection handler works with. The constructor sets speech, tls and authority
// before the server exists, so handlers read them without the lock; the settings and records
// between the mutex and the counters change during a run and need it.
struct FakeSpeechService::State {
    std::shared_ptr<SpeechService> speech;
    std::unique_ptr<ssl::context> tls;
    std::unique_ptr<AuthorityFile> authority;

    mutable std::mutex mutex;
    VoiceListBehaviour voice_list = VoiceListBehaviour::normal;
    SynthesisBehaviour synthesis = SynthesisBehaviour::normal;
    unsigned refusal_status = 503;
    std::chrono::milliseconds voice_list_delay{0};
    // Zero also switches the token check off, see token_stale().
    std::chrono::seconds clock_skew{0};
    std::chrono::milliseconds close_answer_delay{0};
    int oldest_edge_major = 0;
    // In order of arrival, including bodies that ssml_fault() then rejects.
    std::vector<std::string> ssml;
    std::map<std::string, std::string> handshake_headers;
    std::string handshake_target;

    std::atomic<int> voice_list_requests{0};
    // Counts upgrade requests to the synthesis path, refused ones too, while exchanges counts only
    // those whose WebSocket was accepted.
    std::atomic<int> handshakes{0};
    std::atomic<int> exchanges{0};
    std::atomic<int> closes_waited_for{0};

    // Last, so that it stops before the rest goes.
    std::unique_ptr<LoopbackServer> server;

    bool stopping() const { return server->stopping(); }

    // Returns a copy, so no lock is held while a handler writes to the network or sleeps. The
    // mutex is not recursive: calling this with the lock already held would deadlock.
    template <class T>
    T get(T State::*member) const {
        std::lock_guard lock(mutex);
        return this->*member;
    }

    // The Date header and the token check share this clock, so a client that is refused can read
    // the skewed time from the response and make a token that fits it.
    std::int64_t now() const {
        return static_cast<std::int64_t>(std::time(nullptr)) + get(&State::clock_skew).count();
    }

    // With a skewed clock the token is checked like the service does; the window before counts
    // too, so a request made at a five-minute boundary is not refused.
    bool token_stale(const std::string& target) const {
        if (get(&State::clock_skew).count() == 0) return false;
        const std::string token = query_value(target, "Sec-MS-GEC");
        // A token made at 12:04:59 and checked at 12:05:01 no longer matches the current window,
        // but going back 300 seconds lands at 12:00:01, in the window the token was made for.
        return token != sec_ms_gec(now()) && token != sec_ms_gec(now() - 300);
    }

    // Sleeps in slices of 10 ms so that stopping the server does not have to wait out a long
    // delay. A delay of zero returns at once.
    void pause(std::chrono::milliseconds delay) const {
        const auto end = std::chrono::steady_clock::now() + delay;
        while (!stopping() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The client names a browser the service still takes: a Sec-MS-GEC-Version of the form
    // "1-<four numbers>" not older than oldest_edge_major, and a user agent naming Edge with the
    // same major version.
    bool identity_refused(const std::string& target, const std::string& user_agent) const {
        // A missing parameter reads as an empty string, which version_major() turns into -1, so it
        // is refused even while oldest_edge_major is 0.
        const int major = version_major(query_value(target, "Sec-MS-GEC-Version"));
        if (major < 0 || major < get(&State::oldest_edge_major)) return true;
        // The dot keeps one number from matching the start of another: major 13 looks for
        // "Edg/13.", which "Edg/130.0" does not contain.
        return user_agent.find("Edg/" + std::to_string(major) + ".") == std::string::npos;
    }

    // Writes one complete response. keep_alive(false) tells the client that the connection ends
    // here, as handle() reads a single request; prepare_payload() must follow the body because it
    // derives the Content-Length from it.
    template <class Stream>
    void respond(Stream& stream, unsigned status, const std::string& body,
                 const std::string& type) {
        http::response<http::string_body> res{static_cast<http::status>(status), 11};
        res.set(http::field::date, http_date(now()));
        res.set(http::field::content_type, type);
        res.keep_alive(false);
        res.body() = body;
        res.prepare_payload();
        http::write(stream, res);
    }

    template <class Stream>
    void voice_list_request(Stream& stream, const http::request<http::string_body>& req) {
        // Counted before any check or delay, so refused and dropped requests count too. The
        // behaviour is read only after the delay, so a setting changed during the wait still
        // applies to this request.
        ++voice_list_requests;
        pause(get(&State::voice_list_delay));
        const std::string target(req.target());
        if (query_value(target, "trustedclienttoken") != TRUSTED_CLIENT_TOKEN)
            return respond(stream, 401, "no client token", "text/plain");
        if (token_stale(target) ||
            identity_refused(target, std::string(req[http::field::user_agent])))
            return respond(stream, 403, "", "text/plain");
        switch (get(&State::voice_list)) {
        // Nothing is written: the client sees its connection end without a response.
        case VoiceListBehaviour::drop: return;
        case VoiceListBehaviour::refuse:
            return respond(stream, get(&State::refusal_status), "", "text/plain");
        case VoiceListBehaviour::malformed:
            // The status is a plain 200 and the JSON breaks off inside a string, so the failure
            // shows only when the body is parsed.
            return respond(stream, 200, R"([{"ShortName": "en-US-)", "application/json");
        case VoiceListBehaviour::missing_short_name: {
            auto records = voice_records();
            records.push_back(
                {{"Name", "Microsoft Server Speech Text to Speech Voice (en-US, NamelessNeural)"},
                 {"Locale", "en-US"},
                 {"Gender", "Female"}});
            return respond(stream, 200, records.dump(), "application/json");
        }
        case VoiceListBehaviour::normal: {
            if (!speech) return respond(stream, 200, voice_records().dump(), "application/json");
            nlohmann::json records;
            // Only list_voices() is inside the try. A failure while writing the answer must not
            // lead to a second response on the same connection.
            try {
                records = speech->list_voices();
            } catch (const std::exception& e) {
                return respond(stream, 500, e.what(), "text/plain");
            }
            return respond(stream, 200, records.dump(), "application/json");
        }
        }
    }

    // The text or binary mode stays set on the stream, so it is set anew for each message. A
    // failed write throws and so leaves the handler.
    template <class Ws>
    void send(Ws& ws, const std::string& message, bool binary) {
        ws.binary(binary);
        ws.write(net::buffer(message));
    }

    // Waits for the client to end the connection (its close frame, or a dropped socket).
    template <class Ws>
    void drain(Ws& ws) {
        // What arrives is thrown away; the reads matter because Beast handles control frames, the
        // client's close among them, only while reading.
        beast::flat_buffer buffer;
        beast::error_code ec;
        while (!ec) ws.read(buffer, ec);
    }

    template <class Stream>
    void synthesis_request(Stream& stream, const http::request<http::string_body>& req) {
        ++handshakes;
        const std::string target(req.target());
        {
            // Recorded before the checks below, so a refused handshake can be inspected as well.
            // Clearing first leaves only the latest one; names keep the client's spelling, and a
            // repeated header keeps its last value.
            std::lock_guard lock(mutex);
            handshake_target = target;
            handshake_headers.clear();
            for (const auto& field : req)
                handshake_headers[std::string(field.name_string())] = std::string(field.value());
        }
        if (query_value(target, "TrustedClientToken") != TRUSTED_CLIENT_TOKEN)
            return respond(stream, 401, "no client token", "text/plain");
        if (token_stale(target) ||
            identity_refused(target, std::string(req[http::field::user_agent])))
            return respond(stream, 403, "", "text/plain");
        // Read once, so a setter called during the exchange affects later ones and not this one
        // halfway through.
        const SynthesisBehaviour behaviour = get(&State::synthesis);
        if (behaviour == SynthesisBehaviour::refuse)
            return respond(stream, get(&State::refusal_status), "", "text/plain");

        // Holds a reference only: serve() still owns the stream and does the TLS shutdown after
        // this returns.
        websocket::stream<Stream&> ws(stream);
        ws.read_message_max(1u << 20);
        // handle() has already taken the upgrade request off the wire, so it must be passed in; a
        // plain accept() would wait for another one.
        ws.accept(req);
        ++exchanges;
        // A client's close frame is answered by Beast right after this callback returns; a client
        // that waits for that answer sends nothing and keeps the connection meanwhile, one that
        // cuts it sends its end (and, over TLS, its alert) at once.
        bool turn_ended = false;  // only a finished turn's close is the client's own
        ws.control_callback(
            [this, &ws, &turn_ended](websocket::frame_type kind, beast::string_view) {
                if (kind != websocket::frame_type::close || !turn_ended) return;
                const auto delay = get(&State::close_answer_delay);
                if (delay.count() <= 0) return;
                // Polls the raw socket below any TLS layer, so an alert counts as data too. A
                // result of 0 means the peer stayed silent for the whole delay and is counted;
                // bytes or the end of the connection make the socket readable and are not.
                pollfd peer{beast::get_lowest_layer(ws).native_handle(), POLLIN, 0};
                if (::poll(&peer, 1, static_cast<int>(delay.count())) == 0) ++closes_waited_for;
            });

        beast::flat_buffer buffer;
        ws.read(buffer);  // speech.config
        // read() appends to the buffer. Without this the configuration message would stand in
        // front of the SSML and be parsed with it.
        buffer.clear();
        ws.read(buffer);  // ssml
        const std::string request = parse_text_frame(beast::buffers_to_string(buffer.data())).body;
        {
            std::lock_guard lock(mutex);
            ssml.push_back(request);
        }
        if (const auto fault = ssml_fault(request)) {
            // What the service does with SSML it cannot parse.
            ws.close(websocket::close_reason(websocket::close_code::bad_payload,
                                             "SSML parse error: " + *fault));
            return drain(ws);
        }
        const std::string voice = between(request, "<voice name='", "'>");
        // The attribute value '+0%' right before ">" marks the end of the prosody tag, so the SSML
        // must be spelled that way or the text is empty. Decoding comes after the cut: an escaped
        // "</prosody>" in the spoken text would otherwise end it early.
        const std::string text = unescape(between(request, "'+0%'>", "</prosody>"));

        if (voice.find("Unknown") != std::string::npos) {
            // What the service does with a voice it does not know: it just hangs up.
            ws.close(websocket::close_code::normal);
            return drain(ws);
        }
        // Not even turn.start is sent; the connection stays open until the client gives up.
        if (behaviour == SynthesisBehaviour::silence) return drain(ws);

        send(ws, text_frame("turn.start", R"({"context":{"serviceTag":"fake"}})"), false);
        send(ws,
             text_frame("response",
                        R"({"context":{"serviceTag":"fake"},"audio":{"type":"inline"}})"),
             false);
        // One large message, built once, is sent over and over until the client leaves or the
        // server stops. The error code overload makes a client's departure end the loop instead of
        // throwing.
        if (behaviour == SynthesisBehaviour::audio_flood) {
            std::string frames;
            while (frames.size() < 60'000) frames += mp3_frame(0x55);
            const std::string message = audio_frame(frames);
            beast::error_code ec;
            while (!ec && !stopping()) {
                ws.binary(true);
                ws.write(net::buffer(message), ec);
            }
            return;
        }
        // The message has no Path header. The exchange then goes on with the ordinary words below.
        if (behaviour == SynthesisBehaviour::frame_without_path)
            send(ws,
                 "X-RequestId:0123456789abcdef0123456789abcdef\r\nContent-Type:application/"
                 "json\r\n\r\n{}",
                 false);
        if (behaviour == SynthesisBehaviour::malformed_metadata) {
            send(ws,
                 text_frame("audio.metadata",
                            R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offs)"),
                 false);
            return drain(ws);
        }
        // Each message carries a single payload byte, so the client gets a great many messages for
        // very little audio.
        if (behaviour == SynthesisBehaviour::tiny_frames) {
            for (std::size_t i = 0; i < TINY_FRAMES && !stopping(); ++i)
                send(ws, audio_frame(std::string(1, 'a')), true);
            turn_ended = true;
            send(ws, text_frame("turn.end", "{}"), false);
            return drain(ws);
        }
        // A given service is used only for the normal behaviour; the failures below run on the
        // made-up words even when there is one.
        if (speech && behaviour == SynthesisBehaviour::normal)
            return play(ws, request, text, turn_ended);
        const auto words = words_for(text);
        // Each word is sent as its metadata followed by its audio. Text without words skips the
        // loop, so close_mid_stream and truncated_frame then end like an ordinary turn.
        for (std::size_t i = 0; i < words.size(); ++i) {
            FakeWord word = words[i];
            // The largest 64-bit value: a client that adds a duration to it in signed arithmetic
            // would overflow.
            if (behaviour == SynthesisBehaviour::huge_offsets)
                word.offset = std::numeric_limits<std::int64_t>::max();
            send(ws, text_frame("audio.metadata", metadata(word)), false);
            // Frames go out four to a message. FRAMES_PER_WORD should stay a multiple of 4: with
            // 10 this would send 12, while words_for() times the words by 10.
            for (std::size_t f = 0; f < FRAMES_PER_WORD; f += 4) {
                std::string frames;
                // The word's index is passed to its frames, so audio can be told apart by word; it
                // wraps after 255.
                for (std::size_t k = 0; k < 4; ++k)
                    frames += mp3_frame(static_cast<unsigned char>(i));
                send(ws, audio_frame(frames), true);
            }
            if (behaviour == SynthesisBehaviour::close_mid_stream) {
                ws.close(websocket::close_reason(websocket::close_code::bad_payload,
                                                 "Unexpected end of stream"));
                return drain(ws);
            }
            if (behaviour == SynthesisBehaviour::truncated_frame) {
                // The prefix announces 583 bytes of headers where 83 are present.
                send(ws, audio_frame(mp3_frame(), 500), true);
                return drain(ws);
            }
        }
        send(ws, audio_frame(""), true);  // the service ends the audio with an empty frame
        if (behaviour == SynthesisBehaviour::no_turn_end) return drain(ws);
        // Must be set before drain(), whose reads run the control callback that looks at it.
        turn_ended = true;
        send(ws, text_frame("turn.end", "{}"), false);
        drain(ws);
    }

    // The given service's chunks as the real service frames them.
    template <class Ws>
    void play(Ws& ws, const std::string& request, const std::string& text, bool& turn_ended) {
        // The values are attribute text and still escaped; the service must get them plain.
        const std::string voice = unescape(between(request, "<voice name='", "'>"));
        const std::string rate = unescape(between(request, "rate='", "'"));
        try {
            // Each chunk is sent from within the callback, so the client receives it while
            // synthesis is still running. A chunk that is not audio goes out as a word boundary,
            // with 0 or empty text for fields it lacks.
            speech->synthesize(text, voice, rate, "WordBoundary", [&](const SpeechChunk& chunk) {
                if (chunk.type == "audio") {
                    send(ws, audio_frame(std::string(chunk.data.value_or(""))), true);
                } else {
                    send(ws,
                         text_frame("audio.metadata", metadata(FakeWord{chunk.offset.value_or(0),
                                                                        chunk.duration.value_or(0),
                                                                        chunk.text.value_or("")})),
                         false);
                }
            });
        } catch (const std::exception& e) {
            // A close reason holds 123 bytes at most.
            ws.close(websocket::close_reason(websocket::close_code::internal_error,
                                             std::string(e.what()).substr(0, 120)));
            return drain(ws);
        }
        // From here on the turn ends exactly as one of made-up words does: empty audio frame,
        // turn.end, then waiting for the client.
        send(ws, audio_frame(""), true);
        turn_ended = true;
        send(ws, text_frame("turn.end", "{}"), false);
        drain(ws);
    }

    template <class Stream>
    void handle(Stream& stream) {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // 64 KiB; a longer body makes the read below throw, and the connection ends without an
        // answer.
        parser.body_limit(1u << 16);
        http::read(stream, buffer, parser);
        auto req = parser.release();
        // A server must take a request's target in absolute form too (RFC 9112, 3.2.2), and some
        // clients send it so, Wine's WinHTTP inside a proxy's tunnel among them.
        if (const std::string whole(req.target());
            whole.starts_with("https://") || whole.starts_with("http://")) {
            const auto path = whole.find('/', whole.find("//") + 2);
            req.target(path == std::string::npos ? "/" : whole.substr(path));
        }
        const std::string target(req.target());
        // The "?" belongs to the match, so the bare path without a query gets 404 and not the 401
        // for a missing token.
        if (websocket::is_upgrade(req) &&
            target.starts_with(BASE_PATH + std::string(SYNTHESIS_PATH) + "?"))
            return synthesis_request(stream, req);
        if (req.method() == http::verb::get &&
            target.starts_with(BASE_PATH + std::string(VOICE_LIST_PATH) + "?"))
            return voice_list_request(stream, req);
        respond(stream, 404, "not here", "text/plain");
    }

    void serve(tcp::socket& socket) {
        // The service streams many small frames; with Nagle's algorithm each would wait for
        // the client's delayed acknowledgement, a stall that the real service does not have.
        beast::error_code no_delay;
        // The error is ignored on purpose: without the option the exchange is slower but still
        // correct.
        socket.set_option(tcp::no_delay(true), no_delay);
        if (tls) {
            ssl::stream<tcp::socket&> stream(socket, *tls);
            // Throws if the client breaks off the handshake, for instance because it does not
            // trust the certificate; no request is then read or counted.
            stream.handshake(ssl::stream_base::server);
            handle(stream);
            beast::error_code ignored;
            // The client may already have cut the connection, which is no failure of the exchange.
            stream.shutdown(ignored);
        } else {
            handle(socket);
        }
    }
};

FakeSpeechService::FakeSpeechService(bool tls, std::uint16_t port)
    : FakeSpeechService(FakeSpeechSetup{tls, port, std::string(LOOPBACK_NAMES), nullptr}) {}

// The server is created last because it may take a connection at once, and its handler reads
// speech and tls without a lock. The handler keeps a plain reference to State, which stays valid
// because State lives on the heap and does not move.
FakeSpeechService::FakeSpeechService(FakeSpeechSetup setup) : _state(std::make_shared<State>()) {
    State& s = *_state;
    s.speech = std::move(setup.speech);
    if (setup.tls) {
        const auto certificates = make_loopback_certificates(setup.certificate_names);
        s.tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        s.tls->use_certificate_chain(net::buffer(certificates.server_cert_pem));
        s.tls->use_private_key(net::buffer(certificates.server_key_pem), ssl::context::pem);
        s.authority = std::make_unique<AuthorityFile>(certificates.ca_pem);
    }
    s.server = std::make_unique<LoopbackServer>(
        [&s](tcp::socket& socket, LoopbackServer::Connection&) { s.serve(socket); }, setup.port);
}

// Stops the server while the whole State still exists, since running handlers use it.
FakeSpeechService::~FakeSpeechService() { _state->server->stop(); }

Endpoints FakeSpeechService::endpoints() const {
    return Endpoints{"127.0.0.1", port(), BASE_PATH, _state->tls != nullptr, ca_file()};
}
std::uint16_t FakeSpeechService::port() const { return _state->server->port(); }
// Empty without TLS, when there is no authority for a client to trust.
std::string FakeSpeechService::ca_file() const {
    return _state->authority ? _state->authority->path() : std::string();
}

void FakeSpeechService::set_voice_list(VoiceListBehaviour behaviour) {
    std::lock_guard lock(_state->mutex);
    _state->voice_list = behaviour;
}
void FakeSpeechService::set_synthesis(SynthesisBehaviour behaviour) {
    std::lock_guard lock(_state->mutex);
    _state->synthesis = behaviour;
}
// Shared by the refuse behaviours of both the voice list and the synthesis.
void FakeSpeechService::set_refusal_status(unsigned status) {
    std::lock_guard lock(_state->mutex);
    _state->refusal_status = status;
}
void FakeSpeechService::set_voice_list_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(_state->mutex);
    _state->voice_list_delay = delay;
}
// With 140 set, a client that names version 130 gets 403 on both routes.
void FakeSpeechService::set_oldest_edge_major(int major) {
    std::lock_guard lock(_state->mutex);
    _state->oldest_edge_major = major;
}
// Positive values put the service ahead of the real time: 600 makes it ten minutes fast, in the
// Date header as well as in the token check.
void FakeSpeechService::set_clock_skew(std::chrono::seconds skew) {
    std::lock_guard lock(_state->mutex);
    _state->clock_skew = skew;
}

int FakeSpeechService::voice_list_requests() const { return _state->voice_list_requests; }
int FakeSpeechService::handshakes() const { return _state->handshakes; }
int FakeSpeechService::exchanges() const { return _state->exchanges; }
int FakeSpeechService::closes_waited_for() const { return _state->closes_waited_for; }
// With zero or less the control callback returns at once and closes_waited_for() does not grow.
void FakeSpeechService::set_close_answer_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(_state->mutex);
    _state->close_answer_delay = delay;
}
// A copy taken under the lock, so it does not change while a test looks at it, even if exchanges
// are still running.
std::vector<std::string> FakeSpeechService::ssml_received() const {
    return _state->get(&State::ssml);
}
std::map<std::string, std::string> FakeSpeechService::last_handshake_headers() const {
    return _state->get(&State::handshake_headers);
}
std::string FakeSpeechService::last_handshake_target() const {
    return _state->get(&State::handshake_target);
}

// Builds 66 records: 32 voices in two passes, plus two irregular ones at the end. Tests that count
// voices depend on these numbers.
nlohmann::json FakeSpeechService::voice_records() {
    struct V {
        const char* locale;
        const char* name;
        const char* gender;
    };
    static const V voices[] = {
        {"af-ZA", "AdriNeural", "Female"},     {"ar-EG", "SalmaNeural", "Female"},
        {"de-DE", "KatjaNeural", "Female"},    {"de-DE", "ConradNeural", "Male"},
        {"en-AU", "NatashaNeural", "Female"},  {"en-AU", "WilliamNeural", "Male"},
        {"en-CA", "ClaraNeural", "Female"},    {"en-GB", "SoniaNeural", "Female"},
        {"en-GB", "RyanNeural", "Male"},       {"en-IN", "NeerjaNeural", "Female"},
        {"en-US", "AvaNeural", "Female"},      {"en-US", "AvaMultilingualNeural", "Female"},
        {"en-US", "AndrewNeural", "Male"},     {"en-US", "EmmaNeural", "Female"},
        {"en-US", "BrianNeural", "Male"},      {"es-ES", "ElviraNeural", "Female"},
        {"es-MX", "DaliaNeural", "Female"},    {"fr-FR", "DeniseNeural", "Female"},
        {"fr-FR", "HenriNeural", "Male"},      {"fr-CA", "SylvieNeural", "Female"},
        {"it-IT", "ElsaNeural", "Female"},     {"ja-JP", "NanamiNeural", "Female"},
        {"ko-KR", "SunHiNeural", "Female"},    {"nl-NL", "ColetteNeural", "Female"},
        {"pl-PL", "ZofiaNeural", "Female"},    {"pt-BR", "FranciscaNeural", "Female"},
        {"ru-RU", "SvetlanaNeural", "Female"}, {"sv-SE", "SofieNeural", "Female"},
        {"tr-TR", "EmelNeural", "Female"},     {"uk-UA", "PolinaNeural", "Female"},
        {"zh-CN", "XiaoxiaoNeural", "Female"}, {"zh-CN-liaoning", "XiaobeiNeural", "Female"},
    };
    nlohmann::json records = nlohmann::json::array();
    int n = 0;
    // Two passes give 64 records, the second with other names, as a long real list would.
    for (const char* suffix : {"", "Two"}) {
        for (const auto& v : voices) {
            std::string name = std::string(v.name);
            // Turns "AvaNeural" into "AvaTwoNeural" in the second pass. A name without "Neural"
            // would make insert() throw, so new entries in the table must contain it.
            name.insert(name.find("Neural"), suffix);
            const std::string short_name = std::string(v.locale) + "-" + name;
            nlohmann::json record = {{"Name", "Microsoft Server Speech Text to Speech Voice (" +
                                                  std::string(v.locale) + ", " + name + ")"},
                                     {"ShortName", short_name},
                                     {"Gender", v.gender},
                                     {"Locale", v.locale},
                                     {"SuggestedCodec", "audio-24khz-48kbitrate-mono-mp3"},
                                     {"FriendlyName", "Microsoft " + name + " Online (Natural)"},
                                     {"Status", "GA"},
                                     {"VoiceTag",
                                      {{"ContentCategories", {"General"}},
                                       {"VoicePersonalities", {"Friendly", "Positive"}}}}};
            // n runs on through both passes, so records 13, 26, 39 and 52 lack a Gender; the first
            // of them is en-US-AndrewNeural.
            if (++n % 13 == 0) record.erase("Gender");
            records.push_back(std::move(record));
        }
    }
    // Irregular records: a locale without a region and a name that repeats "Neural", then an
    // upper-case locale with an unknown key. Both also lack Name and FriendlyName.
    records.push_back(
        {{"ShortName", "en-NeuralNeuralNeural"}, {"Locale", "en"}, {"Gender", "Male"}});
    records.push_back({{"ShortName", "EN-US-ShoutNeural"},
                       {"Locale", "EN-US"},
                       {"Gender", "Male"},
                       {"Extra", 1}});
    return records;
}

// Splits at runs of ASCII white space, so there are no empty words, and blank text gives none.
// Punctuation stays with its word.
std::vector<FakeWord> FakeSpeechService::words_for(const std::string& text) {
    std::vector<FakeWord> words;
    std::size_t at = 0;
    // Times are in units of 100 ns, so 24 ms is 240,000. Each word starts 10 ms into its own slot
    // and lasts 250 ms; with 20 frames per word a slot would be 4,800,000 and the second word
    // would start at 4,900,000.
    const std::int64_t slot =
        static_cast<std::int64_t>(FRAMES_PER_WORD) * 240'000;  // 24 ms per frame
    while (at < text.size()) {
        const auto begin = text.find_first_not_of(" \t\r\n", at);
        if (begin == std::string::npos) break;
        const auto end = std::min(text.find_first_of(" \t\r\n", begin), text.size());
        const auto i = static_cast<std::int64_t>(words.size());
        words.push_back(FakeWord{i * slot + 100'000, 2'500'000, text.substr(begin, end - begin)});
        at = end;
    }
    return words;
}

}  // namespace parchway::testing
