// The speech service misbehaving in every way we know of, against the local fake: each case ends
// in a failure record (or a normal result where the service ended its turn) within its bound,
// with the process alive and its memory bounded.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory.hpp"
#include "speech/api.hpp"
#include "speech/online_client.hpp"
#include "tests/fakes/fake_speech_service.hpp"

namespace parchway {
namespace {

using testing::FakeSpeechService;
using testing::SynthesisBehaviour;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tight enough that silence costs a second or two, with caps far below the defaults so that a
// cap that did not hold would show in the process's memory.
Bounds fault_bounds() {
    Bounds b;
    b.connect = 2s;
    b.wait = 1500ms;
    b.exchange = 8s;
    b.voice_fetch = 4s;
    b.max_audio = 2u << 20;
    b.max_frame = 1u << 20;
    return b;
}

struct ServiceFault {
    const char* name;
    SynthesisBehaviour behaviour;
    unsigned status;           // refusal status for SynthesisBehaviour::refuse
    bool nobody_listens;       // connect to a port where nothing listens
    std::string error_part;    // empty: a normal result is expected
    std::size_t audio_base64;  // expected audio text length on a normal result
    int handshakes;            // what the fake saw; -1 to skip the check
};

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

TEST(ServiceFaults, EachEndsInAFailureRecordOrANormalResultWithinItsBound) {
    const std::string text = "One two three";
    const std::size_t normal_audio = 3 * FakeSpeechService::FRAMES_PER_WORD * 144;
    const std::vector<ServiceFault> faults = {
        {"connection refused", SynthesisBehaviour::normal, 0, true,
         "cannot connect to the speech service", 0, 0},
        {"handshake 403", SynthesisBehaviour::refuse, 403, false, "HTTP 403", 0, 2},
        {"handshake 429", SynthesisBehaviour::refuse, 429, false, "HTTP 429", 0, 1},
        {"handshake 503", SynthesisBehaviour::refuse, 503, false, "HTTP 503", 0, 1},
        {"close 1007 mid-stream", SynthesisBehaviour::close_mid_stream, 0, false, "code 1007", 0,
         1},
        {"binary header runs past its end", SynthesisBehaviour::truncated_frame, 0, false,
         "truncated binary frame", 0, 1},
        // A frame that names no path carries nothing we use; the turn still ends normally.
        {"text frame without Path", SynthesisBehaviour::frame_without_path, 0, false, "",
         normal_audio, 1},
        {"malformed metadata JSON", SynthesisBehaviour::malformed_metadata, 0, false,
         "malformed audio.metadata", 0, 1},
        {"no turn.end, then silence", SynthesisBehaviour::no_turn_end, 0, false,
         "no answer from the speech service", 0, 1},
        {"audio flood beyond the cap", SynthesisBehaviour::audio_flood, 0, false,
         "more than 2097152 bytes of audio", 0, 1},
        {"ten thousand tiny frames", SynthesisBehaviour::tiny_frames, 0, false, "",
         FakeSpeechService::TINY_FRAMES, 1},
    };
    const std::size_t peak_before = testing::peak_resident_bytes();
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        FakeSpeechService fake(/*tls=*/true);
        fake.set_synthesis(f.behaviour);
        if (f.status) fake.set_refusal_status(f.status);
        Endpoints where = fake.endpoints();
        if (f.nobody_listens) {
            FakeSpeechService gone;
            where.port = gone.port();
        }
        Api api(make_online_speech_service(where, fault_bounds()));

        const auto start = Clock::now();
        const Json result = api.speak(text, nullptr, 1.5);
        EXPECT_LT(Clock::now() - start, 15s);

        if (f.error_part.empty()) {
            ASSERT_FALSE(result.contains("error")) << result["error"];
            EXPECT_EQ(result["audio"].get<std::string>().size(), base64_size(f.audio_base64));
        } else {
            ASSERT_TRUE(result.contains("error")) << result.dump().substr(0, 200);
            EXPECT_EQ(result.begin().key(), "error");
            EXPECT_NE(result["error"].get<std::string>().find(f.error_part), std::string::npos)
                << result["error"];
            EXPECT_EQ(result["audio"], "");
            EXPECT_EQ(result["marks"], Json::array());
        }
        if (f.handshakes >= 0) {
            EXPECT_EQ(fake.handshakes(), f.handshakes) << "no retry loop";
        }

        // The process is alive and the bridge still answers; the next call starts afresh.
        EXPECT_EQ(api.ping()["ok"], true);
    }
    // The caps above keep every case to a few megabytes; the bound leaves room for a sanitizer's
    // quarantine (256 MB) and still catches a flood without a cap, which at loopback speed
    // gathers gigabytes before the exchange's time runs out.
    const std::size_t peak_after = testing::peak_resident_bytes();
    if (peak_before > 0) {
        EXPECT_LT(peak_after - peak_before, std::size_t{512} << 20);
    }
}

TEST(ServiceFaults, AWordOffsetBeyondAnyAudioFailsTheCallInEveryPiece) {
    // Later pieces shift their offsets by the audio already received; an offset near the top of
    // the 64-bit range must not wrap into a negative time.
    FakeSpeechService fake(/*tls=*/false);
    fake.set_synthesis(SynthesisBehaviour::huge_offsets);
    Api api(make_online_speech_service(fake.endpoints(), fault_bounds()));
    std::string long_text;
    while (long_text.size() < 6000) long_text += "word ";
    for (const std::string& text : {std::string("One two"), long_text}) {
        SCOPED_TRACE(text.size());
        const Json result = api.speak(text, nullptr, 1);
        ASSERT_TRUE(result.contains("error")) << result["marks"].dump().substr(0, 200);
        EXPECT_NE(result["error"].get<std::string>().find("Offset is out of range"),
                  std::string::npos)
            << result["error"];
        EXPECT_EQ(result["marks"], Json::array());
    }
}

TEST(ServiceFaults, TheVoiceListFromAServiceThatIsGoneOrSilentFailsWithinItsBound) {
    FakeSpeechService fake;
    Endpoints nowhere = fake.endpoints();
    {
        FakeSpeechService gone;
        nowhere.port = gone.port();
    }
    for (const Endpoints& where : {nowhere, fake.endpoints()}) {
        if (where.port == fake.port()) fake.set_voice_list(testing::VoiceListBehaviour::drop);
        Api api(make_online_speech_service(where, fault_bounds()));
        const auto start = Clock::now();
        const Json result = api.list_voices();
        EXPECT_LT(Clock::now() - start, 15s);
        ASSERT_TRUE(result.contains("error"));
        EXPECT_NE(result["error"], "");
        EXPECT_EQ(result["voices"], Json::array());
    }
}

}  // namespace
}  // namespace parchway
