// Micro benchmarks of the parts under the window: stamp reading, Base64 and the bridge's result
// text for a megabyte of audio, speak against the loopback fake next to a bare exchange of the
// same frames with Beast, and an update check from a loopback publishing server.
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/bridge_endpoint.hpp"
#include "fake_speech_service.hpp"
#include "page/http_get.hpp"
#include "page/newest_page.hpp"
#include "page/stamp.hpp"
#include "publish_server.hpp"
#include "speech/api.hpp"
#include "base/base64.hpp"
#include "speech/online_client.hpp"
#include "speech/online_settings.hpp"
#include "speech/protocol.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace parchway;

const std::string SENTENCE =
    "The barge slid under the iron bridge while the lock keeper's dog watched.";

std::string words(std::size_t count) {
    static const char* const pool[] = {"river",    "mill",   "lamp",    "water", "evening",
                                       "quiet",    "barge",  "towpath", "lock",  "iron",
                                       "patience", "spring", "canal"};
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += (i % 14 == 13) ? ". " : " ";
        text += pool[i % 13];
    }
    return text + ".";
}

const std::string& paragraph() {
    static const std::string text = words(120);
    return text;
}

// About a megabyte of audio from the fake: 1,728 bytes per word.
const std::string& megabyte_text() {
    static const std::string text = words(607);
    return text;
}

// A scratch folder that goes with the process.
const fs::path& scratch() {
    static const fs::path dir = [] {
        const fs::path d =
            fs::temp_directory_path() / ("parchway-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

struct ScratchCleanup {
    ~ScratchCleanup() {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("parchway-bench-" + std::to_string(getpid())),
                       ec);
    }
};

// A page of about `bytes` with its stamp on the fourth line, as the build writes it.
std::string page_text(std::size_t bytes, const std::string& stamp) {
    std::string text = "<!doctype html>\n<html lang=\"en\">\n<head>\n<script>const BUILD_ID = '" +
                       stamp + "';</script>\n<style>\n";
    std::uint32_t seed = 7;
    while (text.size() + 20 < bytes) {
        text += "p.c";
        seed = seed * 1103515245u + 12345u;
        text += std::to_string(seed % 100000);
        text += " { margin: 0 }\n";
    }
    return text + "</style></head><body></body></html>\n";
}

fs::path page_file(std::size_t bytes) {
    const fs::path path = scratch() / ("page-" + std::to_string(bytes) + ".html");
    if (!fs::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        out << page_text(bytes, "20261214T000000Z");
    }
    return path;
}

void BM_build_id_of(benchmark::State& state) {
    const fs::path path = page_file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string stamp = build_id_of(path);
        if (stamp.empty()) throw std::runtime_error("no stamp read");
        benchmark::DoNotOptimize(stamp);
    }
}
BENCHMARK(BM_build_id_of)->Arg(220 * 1024)->Arg(20 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

std::string megabyte_of_audio() {
    std::string audio;
    std::uint32_t seed = 3;
    audio.reserve(1u << 20);
    while (audio.size() < (1u << 20)) {
        seed = seed * 1103515245u + 12345u;
        audio += static_cast<char>(seed >> 24);
    }
    return audio;
}

void BM_base64_1MB(benchmark::State& state) {
    const std::string audio = megabyte_of_audio();
    for (auto _ : state) {
        std::string text = base64_encode(audio);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * audio.size()));
}
BENCHMARK(BM_base64_1MB)->Unit(benchmark::kMicrosecond);

// What the window host does with a speak result before handing it to the page: the result as
// JSON text, checked for UTF-8.
void BM_bridge_result_1MB(benchmark::State& state) {
    const std::string audio = base64_encode(megabyte_of_audio());
    Json marks = Json::array();
    for (int i = 0; i < 607; ++i) marks.push_back(Json{{"t", i * 288}, {"d", 250}, {"w", "river"}});
    const BridgeTable table{{"speak", [&](const Json&) {
                                 return Json{{"audio", audio}, {"marks", marks}};
                             }}};
    const BridgeRequest request = parse_bridge_request(R"({"id":1,"name":"speak","args":["x"]})");
    for (auto _ : state) {
        std::string text = run_bridge_call(table, request);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_bridge_result_1MB)->Unit(benchmark::kMicrosecond);

// One fake for every speech benchmark; its certificate authority is made once.
testing::FakeSpeechService& fake() {
    static testing::FakeSpeechService service(true);
    return service;
}

void BM_speak(benchmark::State& state, const std::string* text) {
    Api api(make_online_speech_service(fake().endpoints()));
    for (auto _ : state) {
        Json result = api.speak(*text, "en-US-AvaNeural", nullptr);
        if (result.contains("error")) throw std::runtime_error(result["error"].get<std::string>());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK_CAPTURE(BM_speak, sentence, &SENTENCE)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_speak, paragraph, &paragraph())->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_speak, megabyte, &megabyte_text())
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The floor: the same connection, handshakes and frames with the same library, reading every
// message until the end of the turn and doing nothing with them.
std::size_t bare_exchange(ssl::context& tls, const Endpoints& ep, const std::string& text,
                          bool escaped = false) {
    net::io_context ioc(1);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, tls);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address(ep.host), ep.port));
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    ws.next_layer().handshake(ssl::stream_base::client);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::origin, std::string(ORIGIN));
        req.set(beast::http::field::user_agent, std::string(USER_AGENT));
    }));
    const auto now = unix_now(0);
    const std::string target = ep.base_path + std::string(SYNTHESIS_PATH) +
                               "?TrustedClientToken=" + std::string(TRUSTED_CLIENT_TOKEN) +
                               "&Sec-MS-GEC=" + sec_ms_gec(now) + "&Sec-MS-GEC-Version=1-" +
                               std::string(EDGE_VERSION) +
                               "&ConnectionId=0123456789abcdef0123456789abcdef";
    ws.handshake(ep.host + ":" + std::to_string(ep.port), target);
    const std::string timestamp = x_timestamp(now);
    ws.text(true);
    ws.write(net::buffer(speech_config_frame(timestamp)));
    ws.write(net::buffer(ssml_frame("0123456789abcdef0123456789abcdef", timestamp,
                                    "en-US-AvaNeural", "+0%", escaped ? text : escape_ssml(text))));
    beast::flat_buffer buffer;
    std::size_t received = 0;
    for (;;) {
        buffer.clear();
        ws.read(buffer);
        received += buffer.size();
        if (!ws.got_text()) continue;
        const std::string_view message(static_cast<const char*>(buffer.data().data()),
                                       buffer.size());
        if (message.find("Path:turn.end") != std::string_view::npos) break;
    }
    ws.close(websocket::close_code::normal);
    return received;
}

void BM_bare_exchange(benchmark::State& state, const std::string* text) {
    const Endpoints ep = fake().endpoints();
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_peer);
    tls.load_verify_file(ep.ca_file);
    for (auto _ : state) benchmark::DoNotOptimize(bare_exchange(tls, ep, *text));
}
BENCHMARK_CAPTURE(BM_bare_exchange, sentence, &SENTENCE)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_bare_exchange, paragraph, &paragraph())
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Text of about `chars` characters: plain words (kind 0), prose with characters the SSML escapes
// and letters beyond ASCII (kind 1), or Japanese without spaces (kind 2).
std::string text_of(std::size_t chars, long kind = 0) {
    static const char* const prose =
        "\"Fish & chips,\" she said, \"cost 3 < 4 pounds at Zoë's café.\" The barge moved on. ";
    static const char* const japanese = "川沿いの道を歩きながら、彼女は水門の番人に挨拶した。";
    std::string text;
    if (kind == 0) {
        std::size_t count = 1;
        while ((text = words(count)).size() < chars) count += 1 + (chars - text.size()) / 8;
        return text;
    }
    // Characters, not bytes: a Japanese character is three bytes of UTF-8.
    const std::string unit = kind == 1 ? prose : japanese;
    const std::size_t per_unit = kind == 1 ? unit.size() - 2 : unit.size() / 3;
    for (std::size_t n = 0; n < chars; n += per_unit) text += unit;
    return text;
}

// The client's own CPU per character of text, with the speak call and the bare exchange side by
// side: both run on the benchmark's thread (the fake answers on threads of its own), so the
// thread's CPU time is the client's. Flat per character from 4,000 to 40,000 characters means
// that nothing in the client grows faster than the text.
void per_character(benchmark::State& state, std::size_t chars) {
    state.counters["cpu_us_per_char"] = benchmark::Counter(
        static_cast<double>(chars) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_speak_chars(benchmark::State& state) {
    const std::string text = text_of(static_cast<std::size_t>(state.range(0)), state.range(1));
    Api api(make_online_speech_service(fake().endpoints()));
    for (auto _ : state) {
        Json result = api.speak(text, "en-US-AvaNeural", nullptr);
        if (result.contains("error")) throw std::runtime_error(result["error"].get<std::string>());
        benchmark::DoNotOptimize(result);
    }
    per_character(state, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_speak_chars)
    ->ArgsProduct({{4000, 12000, 40000}, {0, 1, 2}})
    ->ArgNames({"chars", "kind"})
    ->Unit(benchmark::kMillisecond);

// The floor: the text cut into the same pieces as the client cuts it, each piece one bare
// exchange.
void BM_bare_exchange_chars(benchmark::State& state) {
    const std::string text = text_of(static_cast<std::size_t>(state.range(0)), state.range(1));
    const Endpoints ep = fake().endpoints();
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_peer);
    tls.load_verify_file(ep.ca_file);
    // The pieces as the client cuts them from the escaped text.
    const std::vector<std::string> pieces =
        split_escaped(escape_ssml(text), MAX_ESCAPED_TEXT_BYTES);
    for (auto _ : state)
        for (const auto& piece : pieces)
            benchmark::DoNotOptimize(bare_exchange(tls, ep, piece, true));
    per_character(state, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_bare_exchange_chars)
    ->ArgsProduct({{4000, 12000, 40000}, {0, 1, 2}})
    ->ArgNames({"chars", "kind"})
    ->Unit(benchmark::kMillisecond);

// The whole update check of a 220 KB page from a loopback HTTPS server that offers the same
// page as the cache holds: download, stamp comparison, nothing written.
void BM_update_check_220KB(benchmark::State& state) {
    const fs::path dir = scratch() / "update";
    fs::create_directories(dir / "cache");
    const auto tls = fakes::make_throwaway_certificate(dir);
    fakes::PublishServer server(tls);
    const std::string page = page_text(220 * 1024, "20261214T000001Z");
    server.route("/download/parchway.html", fakes::page_route(page));
    {
        std::ofstream out(dir / "shipped.html", std::ios::binary);
        out << page_text(220 * 1024, "20261214T000000Z");
    }
    HttpOptions options;
    options.ca_file = tls.certificate;
    std::ostringstream lines;
    const PageSupply supply{dir / "shipped.html", dir / "cache",
                            server.url("/download/parchway.html"), http_fetch(options), &lines};
    for (auto _ : state) {
        std::string chosen = newest_page(supply);
        if (!lines.str().empty()) throw std::runtime_error(lines.str());
        benchmark::DoNotOptimize(chosen);
    }
}
BENCHMARK(BM_update_check_220KB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const ScratchCleanup cleanup;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
