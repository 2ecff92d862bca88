// The fake speech service as a program, for tests that drive the whole window:
//   fake_speech_service [--plain] [--port N] [--synthesis normal|refuse|close_mid_stream|
//                        truncated_frame|silence|audio_flood|frame_without_path|
//                        malformed_metadata|no_turn_end|tiny_frames|huge_offsets] [--voice-list
//                        normal|drop|refuse| missing_short_name|malformed] [--refusal-status N]
//                        [--clock-skew SECONDS]
//                       [--script VOICES,AUDIO_BYTES,MARKS]
// --script serves a ScriptedSpeech of so many voices, audio bytes and word boundaries instead of
// the words of each text.
// Prints one JSON line with its endpoints ({"host","port","base_path","tls","ca_file"}) and
// serves until SIGINT or SIGTERM. A voice whose name contains "Unknown" is hung up on.
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include <pthread.h>

#include "fake_speech_service.hpp"
#include "scripted_speech.hpp"

using parchway::testing::FakeSpeechService;
using parchway::testing::SynthesisBehaviour;
using parchway::testing::VoiceListBehaviour;

namespace {

// Reports to standard error, so that standard output carries nothing but the JSON line. It returns
// the exit status 2, which lets main write return usage(...).
int usage(const std::string& problem) {
    std::cerr << "fake_speech_service: " << problem << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The keys are also the list of accepted names: the chosen name is checked against them after
    // parsing, so the later at() finds its entry.
    const std::map<std::string, SynthesisBehaviour> synthesis = {
        {"normal", SynthesisBehaviour::normal},
        {"refuse", SynthesisBehaviour::refuse},
        {"close_mid_stream", SynthesisBehaviour::close_mid_stream},
        {"truncated_frame", SynthesisBehaviour::truncated_frame},
        {"silence", SynthesisBehaviour::silence},
        {"audio_flood", SynthesisBehaviour::audio_flood},
        {"frame_without_path", SynthesisBehaviour::frame_without_path},
        {"malformed_metadata", SynthesisBehaviour::malformed_metadata},
        {"no_turn_end", SynthesisBehaviour::no_turn_end},
        {"tiny_frames", SynthesisBehaviour::tiny_frames},
        {"huge_offsets", SynthesisBehaviour::huge_offsets},
    };
    const std::map<std::string, VoiceListBehaviour> voice_list = {
        {"normal", VoiceListBehaviour::normal},
        {"drop", VoiceListBehaviour::drop},
        {"refuse", VoiceListBehaviour::refuse},
        {"missing_short_name", VoiceListBehaviour::missing_short_name},
        {"malformed", VoiceListBehaviour::malformed},
    };
    bool tls = true;
    // Port 0 asks the system for a free port when a socket is bound; the JSON line tells the
    // caller which port is in use.
    long port = 0;
    std::string synthesis_name = "normal", voice_list_name = "normal";
    long refusal = 503, skew = 0;
    std::shared_ptr<parchway::testing::ScriptedSpeech> scripted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that stands last without its value matches none of the branches that need one,
        // and so ends as an unknown argument.
        const bool has_value = i + 1 < argc;
        if (arg == "--plain") tls = false;
        else if (arg == "--port" && has_value)
            port = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--synthesis" && has_value)
            synthesis_name = argv[++i];
        else if (arg == "--voice-list" && has_value)
            voice_list_name = argv[++i];
        else if (arg == "--refusal-status" && has_value)
            refusal = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--clock-skew" && has_value)
            skew = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--script" && has_value) {
            unsigned long voices = 0, audio = 0, marks = 0;
            char end = 0;
            // The trailing %c detects leftover text. "3,48000,10" converts three items and is
            // accepted, "3,48000,10x" converts four and "3,48000" two, and both are refused.
            if (std::sscanf(argv[++i], "%lu,%lu,%lu%c", &voices, &audio, &marks, &end) != 3)
                return usage("--script wants VOICES,AUDIO_BYTES,MARKS");
            scripted = std::make_shared<parchway::testing::ScriptedSpeech>(
                parchway::testing::SpeechScript{voices, audio, marks, std::nullopt, std::nullopt});
        } else
            return usage("unknown argument " + arg);
    }
    // Checked while the port is still a long. After the cast to 16 bits below, 70000 would
    // silently become 4464.
    if (port < 0 || port > 65535) return usage("port out of range");
    if (!synthesis.contains(synthesis_name))
        return usage("unknown synthesis behaviour " + synthesis_name);
    if (!voice_list.contains(voice_list_name))
        return usage("unknown voice-list behaviour " + voice_list_name);

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    FakeSpeechService fake(parchway::testing::FakeSpeechSetup{
        tls, static_cast<std::uint16_t>(port), "IP:127.0.0.1,DNS:localhost", scripted});
    // The behaviours are set before the endpoints are printed, so a caller that waits for the JSON
    // line meets the chosen behaviour from its first request on.
    fake.set_synthesis(synthesis.at(synthesis_name));
    fake.set_voice_list(voice_list.at(voice_list_name));
    fake.set_refusal_status(static_cast<unsigned>(refusal));
    fake.set_clock_skew(std::chrono::seconds(skew));
    const auto e = fake.endpoints();
    // std::endl flushes the line. A test reading it through a pipe would otherwise wait, as the
    // program writes nothing more and goes on to block in sigwait.
    std::cout << nlohmann::json{{"host", e.host},
                                {"port", e.port},
                                {"base_path", e.base_path},
                                {"tls", e.tls},
                                {"ca_file", e.ca_file}}
                     .dump()
              << std::endl;
    int signal = 0;
    // Sleeps until one of the two blocked signals arrives. Because the signal is taken here rather
    // than ending the process, main returns normally and the destructor of fake runs.
    sigwait(&stop, &signal);
    return 0;
}
