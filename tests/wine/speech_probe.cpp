// The speech client driven from a command line, for tests that run it where the test itself
// cannot live: the Windows build under Wine, against the Linux fakes on the loopback.
//
//   speech_probe [--ca <file>] <host> <port> <plain|tls> <wait_ms> <max_audio_bytes> voices
//   speech_probe [--ca <file>] <host> <port> <plain|tls> <wait_ms> <max_audio_bytes>
//                speak <voice> <rate> <text>
//
// It prints one JSON line: {"ok":true,"voices":N}, {"ok":true,"audio_bytes":N,"marks":[...]} with
// marks as the bridge gives them (whole milliseconds), or {"ok":false,"error":"..."} with the
// client's own failure text. Exit status 0 with a line printed, 2 for bad arguments.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json.hpp"
#include "speech/online_client.hpp"
#include "speech/online_settings.hpp"
#include "speech/word_marks.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>
#endif

namespace {

constexpr const char* USAGE =
    "usage: speech_probe [--ca <file>] <host> <port> <plain|tls> <wait_ms> <max_audio_bytes> "
    "voices\n"
    "       speech_probe [--ca <file>] <host> <port> <plain|tls> <wait_ms> <max_audio_bytes> "
    "speak <voice> <rate> <text>\n";

#ifdef _WIN32
std::string utf8_of_wide(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(bytes) - 1);
    return utf8;
}
#endif

// The arguments after the program's name, as UTF-8 on every system: on Windows the narrow argv is
// in the ANSI code page, which would change the words the fake hands back.
std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(utf8_of_wide(wide[i]));
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

template <class Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct Request {
    parchway::Endpoints endpoints;
    parchway::Bounds bounds;
    bool speak = false;
    std::string voice, rate, text;
};

std::optional<Request> parse(std::vector<std::string> args, std::string& problem) {
    Request r;
    if (args.size() >= 2 && args[0] == "--ca") {
#ifdef _WIN32
        problem = "--ca is not taken on Windows: trust the authority in the system's store";
        return std::nullopt;
#else
        r.endpoints.ca_file = args[1];
        args.erase(args.begin(), args.begin() + 2);
#endif
    }
    if (args.size() < 6) {
        problem = "too few arguments";
        return std::nullopt;
    }
    r.endpoints.host = args[0];
    const auto port = number<std::uint16_t>(args[1]);
    const auto wait = number<std::int64_t>(args[3]);
    const auto max_audio = number<std::size_t>(args[4]);
    if (!port || *port == 0) problem = "bad port " + args[1];
    else if (args[2] != "plain" && args[2] != "tls")
        problem = "neither plain nor tls: " + args[2];
    else if (!wait || *wait <= 0)
        problem = "bad wait " + args[3];
    else if (!max_audio)
        problem = "bad audio cap " + args[4];
    if (!problem.empty()) return std::nullopt;
    r.endpoints.port = *port;
    r.endpoints.tls = args[2] == "tls";
    r.endpoints.base_path = std::string(parchway::SPEECH_BASE_PATH);
    r.bounds.wait = std::chrono::milliseconds(*wait);
    r.bounds.max_audio = *max_audio;

    if (args[5] == "voices" && args.size() == 6) return r;
    if (args[5] == "speak" && args.size() == 9) {
        r.speak = true;
        r.voice = args[6];
        r.rate = args[7];
        r.text = args[8];
        return r;
    }
    problem = "expected `voices` or `speak <voice> <rate> <text>` after the audio cap";
    return std::nullopt;
}

parchway::Json run(const Request& r) {
    const auto service = parchway::make_online_speech_service(r.endpoints, r.bounds);
    if (!r.speak) return {{"ok", true}, {"voices", service->list_voices().size()}};
    std::uint64_t audio_bytes = 0;
    parchway::Json marks = parchway::Json::array();
    service->synthesize(r.text, r.voice, r.rate, "WordBoundary",
                        [&](const parchway::SpeechChunk& chunk) {
                            if (chunk.type == "audio")
                                audio_bytes += chunk.data ? chunk.data->size() : 0;
                            else if (chunk.type == "WordBoundary")
                                marks.push_back(parchway::to_json(parchway::word_mark(chunk)));
                        });
    return {{"ok", true}, {"audio_bytes", audio_bytes}, {"marks", marks}};
}

}  // namespace

int main(int argc, char** argv) {
    std::string problem;
    const auto request = parse(arguments(argc, argv), problem);
    if (!request) {
        std::cerr << "speech_probe: " << problem << '\n' << USAGE;
        return 2;
    }
    parchway::Json result;
    try {
        result = run(*request);
    } catch (const std::exception& e) {
        result = {{"ok", false}, {"error", e.what()}};
    }
    // ASCII only, so that no console code page can change a word on its way to the test.
    std::cout << result.dump(-1, ' ', true, parchway::Json::error_handler_t::replace) << std::endl;
    return 0;
}
