// The speech client as a program of its own (speech_probe) against the loopback fakes: the Linux
// build by default, or the Windows build under Wine when PARCHWAY_SPEECH_PROBE names it, e.g.
// "wine /path/to/speech_probe.exe". The same table holds for both, failure texts included: a
// user reads the same words on either system.
//
// With PARCHWAY_PREFIX_TOOL ("wine /path/to/prefix_tool.exe") the Wine prefix trusts the TLS
// fakes' authorities and takes a proxy the way a Windows user's settings would; with
// PARCHWAY_WINE_SELFTEST_EXE (any parchway.exe, as a Linux path) `parchway.exe --selftest` runs
// whole against the fakes, reaching "the service" by its real name through the user's proxy.
// Command prefixes are split at spaces, so their paths must have none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speech/online_client.hpp"
#include "speech/online_settings.hpp"
#include "tests/fakes/connect_proxy.hpp"
#include "tests/fakes/fake_speech_service.hpp"
#include "tests/fakes/mp3_frames.hpp"
#include "tests/fakes/publish_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using parchway::testing::Command;
using parchway::testing::FakeConnectProxy;
using parchway::testing::FakeSpeechService;
using parchway::testing::FakeSpeechSetup;
using parchway::testing::Outcome;
using parchway::testing::SynthesisBehaviour;
using parchway::testing::TempDir;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::vector<std::string> words_of(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The Windows build under Wine rather than the Linux one.
bool through_wine() { return env("PARCHWAY_SPEECH_PROBE").has_value(); }

// A Linux path as the Wine prefix's programs name it: inside the prefix's drive_c on C:, anywhere
// else on Z:, which Wine maps to the root.
std::string windows_path(const std::filesystem::path& path) {
    const std::string full = std::filesystem::absolute(path).lexically_normal().string();
    std::string out = "Z:" + full;
    if (const auto prefix = env("WINEPREFIX")) {
        const std::string drive_c =
            (std::filesystem::absolute(*prefix).lexically_normal() / "drive_c/").string();
        if (full.starts_with(drive_c)) out = "C:/" + full.substr(drive_c.size());
    }
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// A tool started from its command prefix with more arguments. No proxy variables reach it, so
// that what the test run's environment says cannot decide a case; Wine takes the arguments'
// non-ASCII characters from a UTF-8 locale.
Outcome run_tool(const std::vector<std::string>& prefix, std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::optional<std::string>>> extra_env = {},
                 std::chrono::milliseconds timeout = 90s) {
    Command command{prefix.at(0), {}, {}, {}, timeout};
    command.args.assign(prefix.begin() + 1, prefix.end());
    command.args.insert(command.args.end(), args.begin(), args.end());
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        command.env.emplace_back(name, std::nullopt);
    command.env.emplace_back("LC_ALL", "C.UTF-8");
    for (auto& change : extra_env) command.env.push_back(std::move(change));
    Outcome outcome = parchway::testing::run(command);
    // Wine now and then fails to start a process at all: it ends at once, saying nothing of its
    // own. The tools always name themselves when they fail (the probe prints its result line),
    // so a second start tells that from a real failure.
    const bool said_nothing = outcome.out.empty() &&
                              outcome.err.find("prefix_tool:") == std::string::npos &&
                              outcome.err.find("speech_probe:") == std::string::npos;
    if (outcome.exit_status != 0 && !outcome.timed_out && said_nothing)
        outcome = parchway::testing::run(std::move(command));
    return outcome;
}

// ---- the probe --------------------------------------------------------------------------------

std::vector<std::string> probe_command() {
    if (const auto given = env("PARCHWAY_SPEECH_PROBE")) return words_of(*given);
    return {PARCHWAY_NATIVE_SPEECH_PROBE};
}

struct Probe {
    Json result;  // the line it printed; null when it printed none
    Outcome outcome;
};

// The probe's call against `fake`. A TLS fake's authority reaches the Linux build as a file; the
// Windows build trusts it only through its system store (see Trusted).
Probe probe(const FakeSpeechService& fake, std::int64_t wait_ms, std::size_t max_audio,
            std::vector<std::string> call) {
    std::vector<std::string> args;
    if (!fake.ca_file().empty() && !through_wine()) args = {"--ca", fake.ca_file()};
    // TLS goes to the name its certificate gives, since Wine does not match an address against
    // one; the fake listens on 127.0.0.1.
    const std::string host = fake.ca_file().empty() ? "127.0.0.1" : "localhost";
    const std::vector<std::string> where = {host, std::to_string(fake.port()),
                                            fake.ca_file().empty() ? "plain" : "tls",
                                            std::to_string(wait_ms), std::to_string(max_audio)};
    args.insert(args.end(), where.begin(), where.end());
    args.insert(args.end(), call.begin(), call.end());
    Probe p{Json(), run_tool(probe_command(), args)};
    std::istringstream lines(p.outcome.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("{")) p.result = Json::parse(line, nullptr, false);
    }
    return p;
}

Probe speak(const FakeSpeechService& fake, const std::string& text, std::int64_t wait_ms = 10'000,
            std::size_t max_audio = 64u << 20) {
    return probe(fake, wait_ms, max_audio, {"speak", "en-US-AvaNeural", "+0%", text});
}

Json expected_marks(const std::string& text) {
    Json marks = Json::array();
    for (const auto& w : FakeSpeechService::words_for(text))
        marks.push_back({{"t", w.offset / 10'000}, {"d", w.duration / 10'000}, {"w", w.text}});
    return marks;
}

std::uint64_t expected_audio_bytes(const std::string& text) {
    return FakeSpeechService::words_for(text).size() * FakeSpeechService::FRAMES_PER_WORD *
           parchway::testing::mp3_frame().size();
}

// Words enough that the escaped text is longer than one request takes.
std::string long_text() {
    std::string text;
    for (int i = 0; text.size() <= parchway::MAX_ESCAPED_TEXT_BYTES + 500; ++i)
        text += "word" + std::to_string(i) + (i % 9 == 8 ? ".\n" : " ");
    return text;
}

void expect_spoken(const Probe& p, const std::string& text) {
    ASSERT_EQ(p.outcome.exit_status, 0) << describe(p.outcome);
    ASSERT_TRUE(p.result.is_object()) << describe(p.outcome);
    ASSERT_EQ(p.result.value("ok", false), true) << p.result.dump() << describe(p.outcome);
    EXPECT_EQ(p.result["audio_bytes"], expected_audio_bytes(text));
    EXPECT_EQ(p.result["marks"], expected_marks(text));
}

// Non-ASCII words check that the arguments reach the client as UTF-8 on Windows too.
const std::string SENTENCE = "Grüße aus Köln, naïve café — 東京 at dawn.";

TEST(SpeechProbe, FakeBehavioursEndAsTheyDoForTheLinuxClient) {
    enum class Call { voices, speak };
    struct Case {
        const char* name;
        SynthesisBehaviour synthesis;
        Call call;
        std::string text;
        std::int64_t wait_ms;
        std::size_t max_audio;
        std::chrono::seconds clock_skew;
        std::string error;  // the key part of the failure text; empty: the call succeeds
        int handshakes;     // WebSocket upgrades the fake saw
        int closes_waited;  // finished turns whose client waited for the fake's close answer
    };
    const std::size_t no_cap = 64u << 20;
    const std::vector<Case> cases = {
        {"voice list", SynthesisBehaviour::normal, Call::voices, "", 10'000, no_cap, 0s, "", 0, 0},
        {"sentence", SynthesisBehaviour::normal, Call::speak, SENTENCE, 10'000, no_cap, 0s, "", 1,
         1},
        {"split long text", SynthesisBehaviour::normal, Call::speak, long_text(), 10'000, no_cap,
         0s, "", 2, 2},
        {"refused", SynthesisBehaviour::refuse, Call::speak, SENTENCE, 10'000, no_cap, 0s,
         "the speech service refused the connection: HTTP 503 Service Unavailable", 1, 0},
        {"403 then retry with the service's clock", SynthesisBehaviour::normal, Call::speak,
         SENTENCE, 10'000, no_cap, 3600s, "", 2, 1},
        {"closed mid-stream", SynthesisBehaviour::close_mid_stream, Call::speak, SENTENCE, 10'000,
         no_cap, 0s,
         "the speech service closed the connection (code 1007: Unexpected end of stream)", 1, 0},
        {"silence", SynthesisBehaviour::silence, Call::speak, SENTENCE, 1'500, no_cap, 0s,
         "no answer from the speech service within 1500 ms", 1, 0},
        {"audio over the cap", SynthesisBehaviour::audio_flood, Call::speak, SENTENCE, 10'000,
         100'000, 0s, "the speech service sent more than 100000 bytes of audio", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechService fake(false);
        fake.set_synthesis(c.synthesis);
        fake.set_refusal_status(503);  // for the refused case
        fake.set_clock_skew(c.clock_skew);
        fake.set_close_answer_delay(300ms);
        const Probe p = c.call == Call::voices ? probe(fake, c.wait_ms, c.max_audio, {"voices"})
                                               : speak(fake, c.text, c.wait_ms, c.max_audio);
        ASSERT_EQ(p.outcome.exit_status, 0) << describe(p.outcome);
        ASSERT_TRUE(p.result.is_object()) << describe(p.outcome);
        if (c.error.empty()) {
            ASSERT_EQ(p.result.value("ok", false), true) << p.result.dump();
            if (c.call == Call::voices) {
                EXPECT_EQ(p.result["voices"], FakeSpeechService::voice_records().size());
            } else {
                EXPECT_EQ(p.result["audio_bytes"], expected_audio_bytes(c.text));
                EXPECT_EQ(p.result["marks"], expected_marks(c.text));
            }
        } else {
            ASSERT_EQ(p.result.value("ok", true), false) << p.result.dump();
            const std::string error = p.result.value("error", "");
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        EXPECT_EQ(fake.handshakes(), c.handshakes);
        EXPECT_EQ(fake.closes_waited_for(), c.closes_waited)
            << "a finished turn cut the connection";
    }
}

TEST(SpeechProbe, BadArgumentsEndWithStatusTwoAndNoResultLine) {
    FakeSpeechService fake(false);
    const std::string port = std::to_string(fake.port());
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"127.0.0.1", port, "plain", "1000", "100", "sing"},
        {"127.0.0.1", port, "gopher", "1000", "100", "voices"},
        {"127.0.0.1", "0", "plain", "1000", "100", "voices"},
        {"127.0.0.1", port, "plain", "soon", "100", "voices"},
        {"127.0.0.1", port, "plain", "1000", "100", "speak", "en-US-AvaNeural", "+0%"},
    };
    for (const auto& args : bad) {
        const Outcome o = run_tool(probe_command(), args);
        EXPECT_EQ(o.exit_status, 2) << describe(o);
        EXPECT_EQ(o.out.find('{'), std::string::npos) << o.out;
    }
    EXPECT_EQ(fake.voice_list_requests() + fake.handshakes(), 0);
}

// ---- the Wine prefix ------------------------------------------------------------------------

std::optional<std::vector<std::string>> prefix_tool() {
    if (const auto given = env("PARCHWAY_PREFIX_TOOL")) return words_of(*given);
    return std::nullopt;
}

// The authority trusted in the prefix's Root store while this lives; taken out again whatever
// way the test ends.
class Trusted {
public:
    Trusted(std::vector<std::string> tool, std::filesystem::path authority)
        : _tool(std::move(tool)), _authority(std::move(authority)) {
        const Outcome o = run_tool(_tool, {"trust", windows_path(_authority)});
        _ok = o.exit_status == 0;
        _report = describe(o);
    }
    ~Trusted() { run_tool(_tool, {"untrust", windows_path(_authority)}); }
    Trusted(const Trusted&) = delete;
    Trusted& operator=(const Trusted&) = delete;
    bool ok() const { return _ok; }
    const std::string& report() const { return _report; }

private:
    std::vector<std::string> _tool;
    std::filesystem::path _authority;
    bool _ok = false;
    std::string _report;
};

// The prefix user's proxy while this lives; none again afterwards.
class UsersProxy {
public:
    UsersProxy(std::vector<std::string> tool, const std::string& where) : _tool(std::move(tool)) {
        const Outcome o = run_tool(_tool, {"proxy", where});
        _ok = o.exit_status == 0 && o.out.find("proxy \"" + where + "\"") != std::string::npos;
        _report = describe(o);
    }
    ~UsersProxy() { run_tool(_tool, {"proxy", "off"}); }
    UsersProxy(const UsersProxy&) = delete;
    UsersProxy& operator=(const UsersProxy&) = delete;
    bool ok() const { return _ok; }
    const std::string& report() const { return _report; }

private:
    std::vector<std::string> _tool;
    bool _ok = false;
    std::string _report;
};

// The TLS fake's authority where the client looks for it: a file for the Linux build, the
// prefix's store for the Windows one.
std::optional<Trusted> trust_for_probe(const FakeSpeechService& fake) {
    if (!through_wine()) return std::nullopt;
    const auto tool = prefix_tool();
    if (!tool) return std::nullopt;
    return std::optional<Trusted>(std::in_place, *tool, fake.ca_file());
}

TEST(SpeechProbeTls, ASentenceOverTlsWithTheAuthorityTrustedAndAnotherHostsCertificateRefused) {
    if (through_wine() && !prefix_tool())
        GTEST_SKIP() << "the Windows probe trusts authorities only through PARCHWAY_PREFIX_TOOL";
    {
        SCOPED_TRACE("certificate for 127.0.0.1");
        FakeSpeechService fake(true);
        const auto trusted = trust_for_probe(fake);
        if (trusted) {
            ASSERT_TRUE(trusted->ok()) << trusted->report();
        }
        expect_spoken(speak(fake, SENTENCE), SENTENCE);
        EXPECT_EQ(fake.exchanges(), 1);
    }
    {
        // Its authority trusted too: only the name is wrong.
        SCOPED_TRACE("certificate for another host");
        FakeSpeechService fake(FakeSpeechSetup{true, 0, "DNS:elsewhere.example", nullptr});
        const auto trusted = trust_for_probe(fake);
        if (trusted) {
            ASSERT_TRUE(trusted->ok()) << trusted->report();
        }
        const Probe p = speak(fake, SENTENCE);
        ASSERT_EQ(p.outcome.exit_status, 0) << describe(p.outcome);
        ASSERT_TRUE(p.result.is_object()) << describe(p.outcome);
        EXPECT_EQ(p.result.value("ok", true), false) << p.result.dump();
        EXPECT_FALSE(p.result.value("error", "").empty()) << p.result.dump();
        EXPECT_EQ(fake.exchanges(), 0);
    }
}

// The fake under the real service's name, reached only through the proxy, which sends every
// tunnel to it whatever host was asked for.
struct DisguisedService {
    FakeSpeechService fake{
        FakeSpeechSetup{true, 0, "DNS:" + std::string(parchway::SPEECH_HOST), nullptr}};
    FakeConnectProxy proxy;
    DisguisedService() { proxy.redirect_tunnels(fake.port()); }
    std::string proxy_address() const { return "127.0.0.1:" + std::to_string(proxy.port()); }
    std::string real_target() const {
        return std::string(parchway::SPEECH_HOST) + ":" + std::to_string(parchway::SPEECH_PORT);
    }
};

// The setup the self-test under Wine relies on, shown with the Linux client: asked for the real
// host, it lands on the fake.
TEST(DisguisedService, TheRealHostsNameReachesTheFakeThroughTheProxy) {
    DisguisedService service;
    parchway::Endpoints real = service.fake.endpoints();
    real.host = std::string(parchway::SPEECH_HOST);
    real.port = parchway::SPEECH_PORT;
    parchway::ClientOptions options;
    options.proxy_environment = parchway::ProxyEnvironment{{"https_proxy", service.proxy.url()}};
    const auto client = parchway::make_online_speech_service(real, {}, options);
    EXPECT_EQ(client->list_voices().size(), FakeSpeechService::voice_records().size());
    std::size_t marks = 0;
    client->synthesize(
        SENTENCE, "en-US-AvaNeural", "+0%", "WordBoundary",
        [&](const parchway::SpeechChunk& chunk) { marks += chunk.type == "WordBoundary" ? 1 : 0; });
    EXPECT_EQ(marks, FakeSpeechService::words_for(SENTENCE).size());
    EXPECT_EQ(service.proxy.targets(),
              (std::vector<std::string>{service.real_target(), service.real_target()}));
    EXPECT_EQ(service.fake.exchanges(), 1);
}

// What a client reads of the proxy's answer before the tunnel's bytes: a 200 with a
// Content-Length made Wine's WinHTTP read the first response inside the tunnel as empty.
TEST(DisguisedService, TheTunnelsAnswerCarriesNoLength) {
    DisguisedService service;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service.proxy.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "CONNECT " + service.real_target() +
                                " HTTP/1.1\r\nHost: " + service.real_target() + "\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && head.size() < 4096 && ::recv(fd, &c, 1, 0) == 1)
        head += c;
    ::close(fd);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    EXPECT_EQ(lower.find("content-length"), std::string::npos) << head;
    EXPECT_EQ(service.proxy.targets(), std::vector<std::string>{service.real_target()});
}

TEST(WinePrefix, TrustAndTheUsersProxyReachAWinHttpClient) {
    const auto tool = prefix_tool();
    if (!tool) GTEST_SKIP() << "PARCHWAY_PREFIX_TOOL is not set";
    DisguisedService service;
    const std::string url = "https://" + std::string(parchway::SPEECH_HOST) + "/nowhere";
    {
        const Trusted trusted(*tool, service.fake.ca_file());
        ASSERT_TRUE(trusted.ok()) << trusted.report();
        const UsersProxy proxy(*tool, service.proxy_address());
        ASSERT_TRUE(proxy.ok()) << proxy.report();
        // The fake answers a path it does not serve with 404 and "not here".
        const Outcome got = run_tool(*tool, {"get", url});
        EXPECT_EQ(got.exit_status, 0) << describe(got);
        EXPECT_NE(got.out.find("HTTP 404 8"), std::string::npos) << describe(got);
        EXPECT_EQ(service.proxy.targets(), std::vector<std::string>{service.real_target()});
    }
    // The authority taken out again: through the same proxy the fake is no longer trusted.
    {
        const UsersProxy proxy(*tool, service.proxy_address());
        ASSERT_TRUE(proxy.ok()) << proxy.report();
        const Outcome refused = run_tool(*tool, {"get", url});
        EXPECT_EQ(refused.exit_status, 1) << describe(refused);
        EXPECT_EQ(service.proxy.requests(), 2);
    }
    // And no proxy at all, as read back by the clients' own call.
    const Outcome off = run_tool(*tool, {"proxy", "off"});
    EXPECT_EQ(off.exit_status, 0) << describe(off);
    EXPECT_NE(off.out.find("proxy \"\", bypass \"\", auto-detect off"), std::string::npos)
        << describe(off);
}

// ---- the page download -------------------------------------------------------------------------

std::vector<std::string> page_probe_command() {
    if (const auto given = env("PARCHWAY_PAGE_PROBE")) return words_of(*given);
    return {PARCHWAY_NATIVE_PAGE_PROBE};
}

Json fetch_page(const std::string& url, const std::optional<std::filesystem::path>& ca) {
    std::vector<std::string> args;
    if (ca && !env("PARCHWAY_PAGE_PROBE")) args = {"--ca", ca->string()};
    args.push_back(url);
    const Outcome o = run_tool(page_probe_command(), args);
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("{")) return Json::parse(line, nullptr, false);
    ADD_FAILURE() << "no result line: " << describe(o);
    return Json();
}

// TLS goes to the name the certificate gives, since Wine does not match an address against one.
std::string by_name(const std::string& url) {
    const auto at = url.find("127.0.0.1");
    return at == std::string::npos ? url : url.substr(0, at) + "localhost" + url.substr(at + 9);
}

// The page download over plain HTTP and TLS, with the authority trusted only where the client
// looks: the Wine prefix's store for the Windows build, a file for the Linux one.
TEST(PageProbe, DownloadsAndRefusalsMatchOnBothSystems) {
    const bool wine = env("PARCHWAY_PAGE_PROBE").has_value();
    if (wine && !prefix_tool())
        GTEST_SKIP() << "the Windows probe trusts authorities only through PARCHWAY_PREFIX_TOOL";
    TempDir dir;
    const auto tls = parchway::fakes::make_throwaway_certificate(dir.path());
    parchway::fakes::PublishServer plain;
    parchway::fakes::PublishServer secure(tls);
    const std::string page(250'000, 'p');
    for (auto* server : {&plain, &secure}) {
        server->route("/parchway.html", parchway::fakes::page_route(page));
        parchway::fakes::PublishRoute silent;
        silent.mode = parchway::fakes::PublishRoute::Mode::silent;
        server->route("/silent.html", silent);
    }
    secure.route("/down.html", parchway::fakes::redirect_route(302, plain.url("/parchway.html")));

    struct Case {
        const char* name;
        std::string url;
        bool trusted;
        std::string expect;  // empty: the page whole; else the start of the failure
    };
    const std::vector<Case> cases = {
        {"plain", plain.url("/parchway.html"), false, ""},
        {"TLS, authority trusted", by_name(secure.url("/parchway.html")), true, ""},
        {"TLS, authority not trusted", by_name(secure.url("/parchway.html")), false, "TLS failed"},
        {"HTTPS redirected to HTTP", by_name(secure.url("/down.html")), true,
         "refused a redirect from " + by_name(secure.url("/down.html")) + " to " +
             plain.url("/parchway.html") + ": the page is fetched over HTTPS only"},
        {"silent server", plain.url("/silent.html"), false,
         "no data from " + plain.url("/silent.html") + " for 4 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Trusted> trusted;
        if (c.trusted && wine) {
            trusted.emplace(*prefix_tool(), tls.certificate);
            ASSERT_TRUE(trusted->ok()) << trusted->report();
        }
        const Json result =
            fetch_page(c.url, c.trusted ? std::optional(tls.certificate) : std::nullopt);
        ASSERT_TRUE(result.is_object());
        if (c.expect.empty()) {
            EXPECT_EQ(result.value("ok", false), true) << result.dump();
            EXPECT_EQ(result.value("bytes", std::size_t{0}), page.size()) << result.dump();
        } else {
            EXPECT_EQ(result.value("ok", true), false) << result.dump();
            EXPECT_TRUE(result.value("error", "").starts_with(c.expect)) << result.dump();
        }
    }
}

// ---- the self-test ----------------------------------------------------------------------------

std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(SelftestThroughWine, AllChecksPassAgainstTheFakesThroughTheUsersProxy) {
    const auto exe_given = env("PARCHWAY_WINE_SELFTEST_EXE");
    if (!exe_given) GTEST_SKIP() << "PARCHWAY_WINE_SELFTEST_EXE is not set";
    const auto tool = prefix_tool();
    ASSERT_TRUE(tool) << "PARCHWAY_PREFIX_TOOL must be set to prepare the prefix";
    const std::filesystem::path exe = std::filesystem::absolute(*exe_given);
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
    const auto report_file = exe.parent_path() / "parchway-selftest.txt";
    std::filesystem::remove(report_file);

    DisguisedService service;
    parchway::fakes::PublishServer publisher;
    publisher.route("/parchway.html", parchway::fakes::page_route(std::string(100'001, 'p')));
    TempDir local("parchway-wine-local");

    Outcome ran;
    {
        const Trusted trusted(*tool, service.fake.ca_file());
        ASSERT_TRUE(trusted.ok()) << trusted.report();
        const UsersProxy proxy(*tool, service.proxy_address());
        ASSERT_TRUE(proxy.ok()) << proxy.report();
        ran = run_tool({"wine", exe.string()}, {"--selftest"},
                       {{"LOCALAPPDATA", windows_path(local.path())},
                        {"PARCHWAY_PAGE_URL", publisher.url("/parchway.html")}},
                       180s);
    }

    // Six words at 288 ms each, twelve 144-byte frames a word: 10368 bytes, 13824 in Base64.
    const std::string out = without_carriage_returns(ran.out);
    const auto page = exe.parent_path() / "parchway.html";
    std::error_code no_page;
    const auto page_bytes = std::filesystem::file_size(page, no_page);
    const std::string expected =
        "[pass] bundled page is present  -> " + windows_path(page) + "\n" +
        "[pass] bundled page looks complete  -> " + std::to_string(page_bytes) + " bytes\n" +
        "[pass] voice list reached the service  -> " +
        std::to_string(FakeSpeechService::voice_records().size()) + "\n" +
        "[pass] speech came back as audio  -> 13824\n"
        "[pass] word timings came back  -> [{'t': 10, 'd': 250, 'w': 'It'}, "
        "{'t': 298, 'd': 250, 'w': 'is'}, {'t': 586, 'd': 250, 'w': 'a'}]\n"
        "\nall checks passed\n\n";
    EXPECT_EQ(out, expected) << describe(ran);
    EXPECT_EQ(ran.exit_status, 0) << describe(ran);

    // The report beside the executable, in Windows' own line ends.
    const auto report = parchway::testing::read_file_if_present(report_file);
    ASSERT_TRUE(report) << report_file;
    EXPECT_EQ(*report, with_crlf(out.substr(0, out.size() - 1)));

    // The program asked for the real service, and only the proxy took it to the fake.
    const auto targets = service.proxy.targets();
    EXPECT_FALSE(targets.empty());
    for (const auto& target : targets) EXPECT_EQ(target, service.real_target());
    EXPECT_EQ(service.fake.voice_list_requests(), 1);
    EXPECT_EQ(service.fake.exchanges(), 1);
}

}  // namespace
