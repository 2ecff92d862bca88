// The bridge object with the real online client, against the local fake of the service.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "speech/api.hpp"
#include "speech/online_client.hpp"
#include "speech/protocol.hpp"
#include "tests/fakes/fake_speech_service.hpp"
#include "tests/fakes/mp3_frames.hpp"
#include "tests/fakes/scripted_speech.hpp"

namespace parchway {
namespace {

using testing::FakeSpeechService;
using testing::SynthesisBehaviour;
using testing::VoiceListBehaviour;
using namespace std::chrono_literals;

// Short bounds so the misbehaving service costs seconds, not minutes.
Bounds quick_bounds() {
    Bounds b;
    b.connect = 2s;
    b.wait = 1500ms;
    b.exchange = 4s;
    b.voice_fetch = 4s;
    return b;
}

Api api_for(const FakeSpeechService& fake, Bounds bounds = quick_bounds()) {
    return Api(make_online_speech_service(fake.endpoints(), bounds));
}

std::string base64_decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        const auto v = alphabet.find(c);
        if (v == std::string::npos) throw std::runtime_error("not Base64");
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xFF);
        }
    }
    return out;
}

Json expected_marks(const std::string& text) {
    Json marks = Json::array();
    for (const auto& w : FakeSpeechService::words_for(text))
        marks.push_back({{"t", w.offset / 10'000}, {"d", w.duration / 10'000}, {"w", w.text}});
    return marks;
}

void expect_speak_failure(const Json& result, const std::string& part_of_error) {
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result.begin().key(), "error");
    EXPECT_NE(result["error"].get<std::string>().find(part_of_error), std::string::npos)
        << result["error"];
    EXPECT_EQ(result["audio"], "");
    EXPECT_EQ(result["marks"], Json::array());
}

TEST(OnlineListVoices, FailsWhileTheServiceIsDownThenLoadsOnceItIsUp) {
    FakeSpeechService fake;
    fake.set_voice_list(VoiceListBehaviour::drop);
    Api api = api_for(fake);
    const Json down = api.list_voices();
    ASSERT_TRUE(down.contains("error"));
    EXPECT_NE(down["error"], "");
    EXPECT_EQ(down["voices"], Json::array());

    fake.set_voice_list(VoiceListBehaviour::normal);
    const Json up = api.list_voices();
    ASSERT_FALSE(up.contains("error")) << up["error"];
    const auto records = FakeSpeechService::voice_records();
    ASSERT_EQ(up["voices"].size(), records.size());
    EXPECT_GT(up["voices"].size(), 50u);
    // English voices first; "en" and "EN-US" are not English.
    std::size_t english = 0;
    while (english < up["voices"].size() &&
           up["voices"][english]["locale"].get<std::string>().starts_with("en-"))
        ++english;
    for (std::size_t i = english; i < up["voices"].size(); ++i)
        EXPECT_FALSE(up["voices"][i]["locale"].get<std::string>().starts_with("en-"));
    EXPECT_EQ(
        up["voices"][0].dump(),
        R"({"short":"en-AU-NatashaNeural","name":"Natasha","locale":"en-AU","gender":"Female"})");
    EXPECT_EQ(up["voices"].back()["locale"], "EN-US");

    EXPECT_EQ(api.list_voices(), up);
    EXPECT_EQ(fake.voice_list_requests(), 2);  // the loaded catalogue is served from memory
}

TEST(OnlineListVoices, UnreachableRefusingOrUnreadableServiceGivesFailureRecords) {
    FakeSpeechService fake;
    Endpoints nowhere = fake.endpoints();
    {
        FakeSpeechService gone;  // a port that was just free again
        nowhere.port = gone.port();
    }
    struct Case {
        const char* name;
        VoiceListBehaviour behaviour;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"refused 503", VoiceListBehaviour::refuse, "503 Service Unavailable"},
        {"malformed", VoiceListBehaviour::malformed, "not valid JSON"},
    };
    for (const auto& c : cases) {
        fake.set_voice_list(c.behaviour);
        const Json result = api_for(fake).list_voices();
        ASSERT_TRUE(result.contains("error")) << c.name;
        EXPECT_NE(result["error"].get<std::string>().find(c.error_part), std::string::npos)
            << result["error"];
    }
    fake.set_voice_list(VoiceListBehaviour::normal);
    Bounds small = quick_bounds();
    small.max_voice_list = 1000;
    const Json too_big = api_for(fake, small).list_voices();
    EXPECT_NE(too_big["error"].get<std::string>().find("voice list larger than 1000 bytes"),
              std::string::npos)
        << too_big["error"];

    const Json unreachable = Api(make_online_speech_service(nowhere, quick_bounds())).list_voices();
    EXPECT_NE(unreachable["error"].get<std::string>().find("voice list request failed"),
              std::string::npos)
        << unreachable["error"];
}

TEST(OnlineListVoices, SilentServiceFailsWithinItsBound) {
    FakeSpeechService fake;
    fake.set_voice_list_delay(30s);
    Api api = api_for(fake);
    const auto start = std::chrono::steady_clock::now();
    const Json result = api.list_voices();
    EXPECT_TRUE(result.contains("error"));
    EXPECT_EQ(result["voices"], Json::array());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(OnlineListVoices, TwoFirstCallsAtOnceFetchOnceAndAgree) {
    FakeSpeechService fake;
    fake.set_voice_list_delay(400ms);
    Api api = api_for(fake);
    auto a = std::async(std::launch::async, [&] { return api.list_voices(); });
    auto b = std::async(std::launch::async, [&] { return api.list_voices(); });
    const Json ra = a.get(), rb = b.get();
    EXPECT_FALSE(ra.contains("error"));
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(fake.voice_list_requests(), 1);
}

TEST(OnlineListVoices, PingAndSpeakAnswerWhileAFetchIsUnderWay) {
    FakeSpeechService fake;
    fake.set_voice_list_delay(3s);
    Bounds patient = quick_bounds();
    patient.wait = 6s;
    patient.voice_fetch = 8s;
    Api api = api_for(fake, patient);
    auto fetch = std::async(std::launch::async, [&] { return api.list_voices(); });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (fake.voice_list_requests() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(fake.voice_list_requests(), 1);
    EXPECT_EQ(api.ping().dump(), R"({"ok":true})");
    // speak takes no lock either: it is not held up by the fetch.
    EXPECT_FALSE(api.speak("Meanwhile", nullptr, nullptr).contains("error"));
    EXPECT_EQ(fetch.wait_for(0s),
              std::future_status::timeout);  // the fetch was still holding the lock
    EXPECT_FALSE(fetch.get().contains("error"));
}

TEST(OnlineListVoices, RecordWithoutShortNameFailsTheCallAndLeavesTheCatalogueAbsent) {
    FakeSpeechService fake;
    fake.set_voice_list(VoiceListBehaviour::missing_short_name);
    Api api = api_for(fake);
    EXPECT_THROW(api.list_voices(), BridgeContractError);
    fake.set_voice_list(VoiceListBehaviour::normal);
    EXPECT_FALSE(api.list_voices().contains("error"));
    EXPECT_EQ(fake.voice_list_requests(), 2);
}

TEST(OnlineSpeak, ReturnsMp3AudioAndTheMarksTheServiceSent) {
    for (const bool tls : {true, false}) {
        FakeSpeechService fake(tls);
        Api api = api_for(fake);
        const std::string text = "  It was a bright cold day.";
        const Json result = api.speak(text, nullptr, 1.5);
        ASSERT_FALSE(result.contains("error")) << result["error"];
        const std::string audio = base64_decode(result["audio"]);
        EXPECT_EQ(testing::count_mp3_frames(audio), 6 * FakeSpeechService::FRAMES_PER_WORD);
        EXPECT_EQ(result["marks"], expected_marks(text));
        EXPECT_EQ(result["marks"][0].dump(), R"({"t":10,"d":250,"w":"It"})");

        const auto ssml = fake.ssml_received();
        ASSERT_EQ(ssml.size(), 1u);
        EXPECT_NE(
            ssml[0].find(
                "<voice name='Microsoft Server Speech Text to Speech Voice (en-US, AvaNeural)'>"
                "<prosody pitch='+0Hz' rate='+50%' volume='+0%'>  It was a bright cold "
                "day.</prosody>"),
            std::string::npos)
            << ssml[0];
    }
}

TEST(OnlineSpeak, HandshakeCarriesTheBrowserIdentityAndAFreshToken) {
    FakeSpeechService fake;
    Api api = api_for(fake);
    ASSERT_FALSE(api.speak("Hi", "de-DE-KatjaNeural", nullptr).contains("error"));
    const auto headers = fake.last_handshake_headers();
    EXPECT_EQ(headers.at("Origin"), "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold");
    EXPECT_NE(headers.at("User-Agent").find("Edg/143."), std::string::npos);
    EXPECT_EQ(headers.at("Pragma"), "no-cache");
    EXPECT_EQ(headers.at("Cache-Control"), "no-cache");
    EXPECT_EQ(headers.at("Accept-Language"), "en-US,en;q=0.9");
    const std::string target = fake.last_handshake_target();
    EXPECT_NE(target.find("?TrustedClientToken=6A5AA1D4EAFF4E9FB37E23D68491D6F4&Sec-MS-GEC="),
              std::string::npos);
    EXPECT_NE(target.find("&Sec-MS-GEC=" + sec_ms_gec(unix_now(0))), std::string::npos);
    EXPECT_NE(target.find("&Sec-MS-GEC-Version=1-143.0.3650.75&ConnectionId="), std::string::npos);
    const std::string id = target.substr(target.find("ConnectionId=") + 13);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(OnlineSpeak, MarkupInTheTextIsEscapedAndLongTextIsSplitWithShiftedOffsets) {
    FakeSpeechService fake;
    Api api = api_for(fake);
    std::string text = "Tom & Jerry <3";
    while (text.size() < 6000) text += " sentence & more";
    const Json result = api.speak(text, nullptr, nullptr);
    ASSERT_FALSE(result.contains("error")) << result["error"];
    const auto ssml = fake.ssml_received();
    ASSERT_EQ(ssml.size(), 2u);  // over 4096 escaped bytes: two sockets
    EXPECT_EQ(fake.exchanges(), 2);
    EXPECT_NE(ssml[0].find(">Tom &amp; Jerry &lt;3 sentence &amp; more"), std::string::npos);
    // The second piece's offsets continue after the first piece's audio.
    EXPECT_EQ(result["marks"], expected_marks(text));
    EXPECT_EQ(testing::count_mp3_frames(base64_decode(result["audio"])),
              result["marks"].size() * FakeSpeechService::FRAMES_PER_WORD);
}

TEST(OnlineSpeak, ServiceFailuresGiveFailureRecordsWithNothingPartial) {
    struct Case {
        const char* name;
        SynthesisBehaviour behaviour;
        unsigned status;
        std::string voice;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"close 1007 after audio", SynthesisBehaviour::close_mid_stream, 0, "",
         "code 1007: Unexpected end of stream"},
        {"truncated binary frame", SynthesisBehaviour::truncated_frame, 0, "",
         "truncated binary frame"},
        {"rate limited", SynthesisBehaviour::refuse, 429, "", "HTTP 429 Too Many Requests"},
        {"unavailable", SynthesisBehaviour::refuse, 503, "", "HTTP 503 Service Unavailable"},
        {"forbidden", SynthesisBehaviour::refuse, 403, "", "HTTP 403 Forbidden"},
        {"unknown voice", SynthesisBehaviour::normal, 0, "xx-XX-UnknownNeural",
         "the voice \"xx-XX-UnknownNeural\" or the text was likely refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechService fake;
        fake.set_synthesis(c.behaviour);
        if (c.status) fake.set_refusal_status(c.status);
        Api api = api_for(fake);
        expect_speak_failure(api.speak("One two three", c.voice, nullptr), c.error_part);
        // One retry after a 403, no retry loop for anything else.
        EXPECT_EQ(fake.handshakes(), c.status == 403 ? 2 : 1);
    }
}

TEST(OnlineSpeak, SilentServiceFailsWithinItsBound) {
    FakeSpeechService fake;
    fake.set_synthesis(SynthesisBehaviour::silence);
    Api api = api_for(fake);
    const auto start = std::chrono::steady_clock::now();
    expect_speak_failure(api.speak("Hello", nullptr, nullptr),
                         "no answer from the speech service within 1500 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(OnlineSpeak, AudioFloodStopsAtTheCap) {
    FakeSpeechService fake;
    fake.set_synthesis(SynthesisBehaviour::audio_flood);
    Bounds bounds = quick_bounds();
    bounds.max_audio = 1u << 20;
    Api api = api_for(fake, bounds);
    expect_speak_failure(api.speak("Hello", nullptr, nullptr), "more than 1048576 bytes of audio");
}

// The correction learnt from the first 403 stays for the run: later sentences, the later pieces
// of a long one and the voice list each pay no refused request of their own.
TEST(OnlineClient, ClockSkewIsCorrectedOnceFromTheDateHeaderAndKeptForTheRun) {
    FakeSpeechService fake;
    fake.set_clock_skew(std::chrono::hours(3));
    auto service = std::make_shared<OnlineSpeechService>(fake.endpoints(), quick_bounds());
    Api api(service);
    const Json spoken = api.speak("Late again", nullptr, nullptr);
    EXPECT_FALSE(spoken.contains("error")) << spoken["error"];
    EXPECT_EQ(fake.handshakes(), 2);
    EXPECT_NEAR(static_cast<double>(service->clock_correction()), 3 * 3600.0, 5.0);

    const Json again = api.speak("Still late", nullptr, nullptr);
    EXPECT_FALSE(again.contains("error")) << again["error"];
    EXPECT_EQ(fake.handshakes(), 3);
    std::string long_text;
    while (long_text.size() < 6000) long_text += "late again ";
    const Json pieces = api.speak(long_text, nullptr, nullptr);
    EXPECT_FALSE(pieces.contains("error")) << pieces["error"];
    EXPECT_EQ(fake.handshakes(), 5);  // two pieces, no refusal

    const Json voices = api.list_voices();
    EXPECT_FALSE(voices.contains("error")) << voices["error"];
    EXPECT_EQ(fake.voice_list_requests(), 1);
}

TEST(OnlineClient, TheVoiceListLearnsTheCorrectionForTheSentencesToo) {
    FakeSpeechService fake;
    fake.set_clock_skew(-std::chrono::hours(2));
    Api api = api_for(fake);
    const Json voices = api.list_voices();
    EXPECT_FALSE(voices.contains("error")) << voices["error"];
    EXPECT_EQ(fake.voice_list_requests(), 2);
    const Json spoken = api.speak("On time now", nullptr, nullptr);
    EXPECT_FALSE(spoken.contains("error")) << spoken["error"];
    EXPECT_EQ(fake.handshakes(), 1);
}

// Overlapping sentences on a computer whose clock is off all end spoken; the correction they
// learn and read is one value shared between their threads.
TEST(OnlineSpeak, OverlappingCallsWithAClockThatIsOffAllSucceed) {
    FakeSpeechService fake(/*tls=*/false);
    fake.set_clock_skew(std::chrono::hours(5));
    Api api = api_for(fake);
    std::vector<std::future<Json>> calls;
    for (int i = 0; i < 6; ++i)
        calls.push_back(std::async(std::launch::async, [&api, i] {
            return api.speak("Sentence number " + std::to_string(i), nullptr, nullptr);
        }));
    for (auto& call : calls) {
        const Json result = call.get();
        EXPECT_FALSE(result.contains("error")) << result["error"];
    }
    // Each call that started before the first correction was learnt pays one refusal at most.
    EXPECT_LE(fake.handshakes(), 12);
    const int before = fake.handshakes();
    EXPECT_FALSE(api.speak("And one more", nullptr, nullptr).contains("error"));
    EXPECT_EQ(fake.handshakes(), before + 1);
}

TEST(OnlineClient, TheProgramGoesToTheRealServiceWithTheSystemTrustStore) {
    const Endpoints e = online_endpoints();
    EXPECT_EQ(e.host, "speech.platform.bing.com");
    EXPECT_EQ(e.port, 443);
    EXPECT_EQ(e.base_path, "/consumer/speech/synthesize/readaloud");
    EXPECT_TRUE(e.tls);
    EXPECT_EQ(e.ca_file, "");
    const Bounds b;
    EXPECT_EQ(b.connect, 10s);
    EXPECT_EQ(b.wait, 20s);
    EXPECT_EQ(b.max_audio, 64u << 20);
}

TEST(OnlineClient, CertificatesAreVerified) {
    FakeSpeechService fake;
    Endpoints untrusted = fake.endpoints();
    untrusted.ca_file.clear();  // the system's store does not know the fake's authority
    Api api(make_online_speech_service(untrusted, quick_bounds()));
    const Json voices = api.list_voices();
    ASSERT_TRUE(voices.contains("error"));
    EXPECT_NE(voices["error"].get<std::string>().find("certificate"), std::string::npos)
        << voices["error"];
    expect_speak_failure(api.speak("Hello", nullptr, nullptr),
                         "TLS with the speech service failed");
    EXPECT_EQ(fake.exchanges(), 0);

    Endpoints wrong_name = fake.endpoints();
    wrong_name.host = "localhost";  // named in the certificate: accepted
    EXPECT_FALSE(Api(make_online_speech_service(wrong_name, quick_bounds()))
                     .speak("Hi", nullptr, nullptr)
                     .contains("error"));
}

TEST(OnlineSpeak, AScriptGivesTheSameResultInProcessAndThroughTheWire) {
    // Many marks and audio over several frames; then the same with a failure half way.
    for (const bool fails : {false, true}) {
        testing::SpeechScript script{5, 30'000, 40, std::nullopt, std::nullopt};
        if (fails) script.speak_error = "the script's own failure";
        auto behind_the_wire = std::make_shared<testing::ScriptedSpeech>(script);
        testing::FakeSpeechSetup setup;
        setup.speech = behind_the_wire;
        FakeSpeechService fake(setup);
        Api direct(std::make_shared<testing::ScriptedSpeech>(script));
        Api online = api_for(fake);

        const Json direct_voices = direct.list_voices();
        EXPECT_EQ(online.list_voices(), direct_voices);
        ASSERT_EQ(direct_voices["voices"].size(), 5u) << direct_voices;
        const Json direct_result = direct.speak("Caf\u00e9 & <b>tea</b>", nullptr, nullptr);
        const Json online_result = online.speak("Caf\u00e9 & <b>tea</b>", nullptr, nullptr);
        EXPECT_EQ(behind_the_wire->spoken_text, "Caf\u00e9 & <b>tea</b>");
        EXPECT_EQ(behind_the_wire->spoken_rate, "+0%");
        if (!fails) {
            EXPECT_EQ(online_result, direct_result);
            EXPECT_EQ(online_result["marks"].size(), 40u);
        } else {
            expect_speak_failure(online_result, "(code 1011: the script's own failure)");
        }
    }
}

TEST(OnlineClient, ACertificateFromTheTrustedAuthorityForAnotherHostIsRefused) {
    // Signed by the very authority the client trusts: only the names tell it is not the service's.
    for (const char* names : {"DNS:elsewhere.example", "IP:127.0.0.2,DNS:*.localhost"}) {
        testing::FakeSpeechSetup setup;
        setup.certificate_names = names;
        FakeSpeechService fake(setup);
        for (const char* host : {"127.0.0.1", "localhost"}) {
            Endpoints endpoints = fake.endpoints();
            endpoints.host = host;
            Api api(make_online_speech_service(endpoints, quick_bounds()));
            EXPECT_TRUE(api.list_voices().contains("error")) << names << " " << host;
            expect_speak_failure(api.speak("Hello", nullptr, nullptr),
                                 "TLS with the speech service failed");
        }
        EXPECT_EQ(fake.handshakes(), 0) << names;
        EXPECT_EQ(fake.voice_list_requests(), 0) << names;
    }
}

}  // namespace
}  // namespace parchway
