// The bridge object's rules (catalogue load, failure records, speak's guard) against a scripted
// in-process service; the same rules against the network fake live in test_api_online.cpp.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/api.hpp"

namespace parchway {
namespace {

struct Call {
    std::string text, voice, rate, boundary;
};

class ScriptedService : public SpeechService {
public:
    std::function<nlohmann::json()> voices = [] { return nlohmann::json::array(); };
    std::vector<SpeechChunk> chunks;
    std::string fail_after_chunks_text;  // non-empty: throw this after all chunks
    std::atomic<int> voice_fetches{0};
    std::vector<Call> calls;

    nlohmann::json list_voices() override {
        ++voice_fetches;
        return voices();
    }
    void synthesize(const std::string& text, const std::string& voice, const std::string& rate,
                    const std::string& boundary,
                    const std::function<void(const SpeechChunk&)>& on_chunk) override {
        calls.push_back({text, voice, rate, boundary});
        for (const auto& c : chunks) on_chunk(c);
        if (!fail_after_chunks_text.empty()) throw std::runtime_error(fail_after_chunks_text);
    }
};

SpeechChunk audio(std::string_view bytes) { return {"audio", bytes, {}, {}, {}}; }
SpeechChunk word(std::int64_t offset, std::int64_t duration, std::string text) {
    return {"WordBoundary", {}, offset, duration, std::move(text)};
}

TEST(ApiSpeak, BlankOrAbsentTextReturnsEmptyResultWithoutCallingTheService) {
    auto service = std::make_shared<ScriptedService>();
    Api api(service);
    const std::vector<Json> texts = {nullptr,       "", "   ", "\t\r\n", "\xC2\xA0\xC2\xA0",
                                     "\xE3\x80\x80"};
    for (const auto& text : texts) {
        // A rate that could not be converted does not matter when nothing is spoken.
        EXPECT_EQ(api.speak(text, nullptr, "nan").dump(), R"({"audio":"","marks":[]})")
            << text.dump();
    }
    EXPECT_TRUE(service->calls.empty());
}

TEST(ApiSpeak, PassesTextUnchangedAndChoosesTheVoice) {
    auto service = std::make_shared<ScriptedService>();
    Api api(service);
    struct Case {
        Json text, voice, rate;
        Call expected;
    };
    const std::vector<Case> cases = {
        {"  Hello. ", nullptr, nullptr, {"  Hello. ", "en-US-AvaNeural", "+0%", "WordBoundary"}},
        {"Hi", "", 2, {"Hi", "en-US-AvaNeural", "+100%", "WordBoundary"}},
        {"Hi", " ", "1.5", {"Hi", " ", "+50%", "WordBoundary"}},
        {"\xE2\x80\x8B",
         "de-DE-KatjaNeural",
         0.3,
         {"\xE2\x80\x8B", "de-DE-KatjaNeural", "-50%", "WordBoundary"}},
    };
    for (const auto& c : cases) {
        service->calls.clear();
        const Json result = api.speak(c.text, c.voice, c.rate);
        ASSERT_FALSE(result.contains("error")) << result.dump();
        ASSERT_EQ(service->calls.size(), 1u);
        EXPECT_EQ(service->calls[0].text, c.expected.text);
        EXPECT_EQ(service->calls[0].voice, c.expected.voice);
        EXPECT_EQ(service->calls[0].rate, c.expected.rate);
        EXPECT_EQ(service->calls[0].boundary, c.expected.boundary);
    }
}

TEST(ApiSpeak, GathersAudioAndMarksInOrder) {
    auto service = std::make_shared<ScriptedService>();
    service->chunks = {
        audio("fo"), word(1'000'000, 2'625'000, "It"), {"SentenceBoundary", {}, {}, {}, {}},
        audio("ob"), word(9'999, 9'999, "is"),         audio("ar")};
    Api api(service);
    EXPECT_EQ(
        api.speak("It is", nullptr, nullptr).dump(),
        R"({"audio":"Zm9vYmFy","marks":[{"t":100,"d":262,"w":"It"},{"t":0,"d":0,"w":"is"}]})");
}

TEST(ApiSpeak, AnyFailureUnderTheGuardGivesTheFailureRecordAndNothingPartial) {
    struct Case {
        const char* name;
        std::vector<SpeechChunk> chunks;
        std::string fail;
        Json rate;
        std::string error;
        bool contacted;
    };
    const std::vector<Case> cases = {
        {"service fails after audio",
         {audio("abc"), word(0, 1, "x")},
         "closed with 1007",
         1,
         "closed with 1007",
         true},
        {"rate infinite", {}, "", "inf", "rate is not a finite number", false},
        {"rate nan",
         {},
         "",
         std::numeric_limits<double>::quiet_NaN(),
         "rate is not a finite number",
         false},
        {"audio without data",
         {{"audio", {}, {}, {}, {}}},
         "",
         1,
         "audio chunk without data",
         true},
        {"boundary without text",
         {audio("abc"), {"WordBoundary", {}, 1, 1, {}}},
         "",
         1,
         "word boundary without text",
         true},
    };
    for (const auto& c : cases) {
        auto service = std::make_shared<ScriptedService>();
        service->chunks = c.chunks;
        service->fail_after_chunks_text = c.fail;
        Api api(service);
        const Json result = api.speak("Hello", nullptr, c.rate);
        ASSERT_TRUE(result.contains("error")) << c.name;
        EXPECT_EQ(result.begin().key(), "error") << c.name;
        EXPECT_EQ(result["error"], c.error) << c.name;
        EXPECT_EQ(result["audio"], "") << c.name;
        EXPECT_EQ(result["marks"], Json::array()) << c.name;
        EXPECT_EQ(result.size(), 3u) << c.name;
        EXPECT_EQ(service->calls.size(), c.contacted ? 1u : 0u) << c.name;
    }
}

// The bridge passes half of a surrogate pair on encoded like a character (ED A0..BF xx): no voice
// can speak it, so the call answers with the failure record. Other bytes that are no UTF-8 go
// on to the service, whose client turns them into spaces.
TEST(ApiSpeak, TextWithALoneSurrogateGetsTheFailureRecordWithoutContactingTheService) {
    auto service = std::make_shared<ScriptedService>();
    service->chunks = {audio("mp3")};
    Api api(service);
    for (const std::string text : {"\xED\xA0\x80", "Half \xED\xBF\xBF a pair", "a\xED\xAF\xBF"}) {
        const Json result = api.speak(text, nullptr, nullptr);
        EXPECT_EQ(
            result.dump(),
            R"({"error":"the text holds a lone surrogate (half of a UTF-16 pair), which cannot be spoken",)"
            R"("audio":"","marks":[]})")
            << ::testing::PrintToString(text);
    }
    EXPECT_TRUE(service->calls.empty());
    for (const std::string text : {"\xEF\xBF\xBD",
                                   "a\xFF"
                                   "b",
                                   "\xED\x9F\xBF", "\xED"}) {
        EXPECT_FALSE(api.speak(text, nullptr, nullptr).contains("error"))
            << ::testing::PrintToString(text);
    }
    EXPECT_EQ(service->calls.size(), 4u);
}

TEST(ApiSpeak, ArgumentsOutsideTheContractFailTheWholeCall) {
    auto service = std::make_shared<ScriptedService>();
    Api api(service);
    EXPECT_THROW(api.speak(5, nullptr, nullptr), BridgeContractError);
    EXPECT_THROW(api.speak(Json::object(), nullptr, nullptr), BridgeContractError);
    EXPECT_THROW(api.speak(Json::array({"Hi"}), nullptr, nullptr), BridgeContractError);
    EXPECT_THROW(api.speak("Hi", 3, nullptr), BridgeContractError);
    EXPECT_TRUE(service->calls.empty());
}

TEST(ApiPing, HasExactlyOneMember) { EXPECT_EQ(Api(nullptr).ping().dump(), R"({"ok":true})"); }

nlohmann::json record(const std::string& short_name, const std::string& locale) {
    return {{"ShortName", short_name}, {"Locale", locale}, {"Gender", "Female"}};
}

TEST(ApiListVoices, FailureIsNotRememberedAndSuccessIsFetchedOnce) {
    auto service = std::make_shared<ScriptedService>();
    bool up = false;
    service->voices = [&] {
        if (!up) throw std::runtime_error("could not connect");
        return nlohmann::json::array(
            {record("fr-FR-DeniseNeural", "fr-FR"), record("en-GB-SoniaNeural", "en-GB")});
    };
    Api api(service);
    EXPECT_EQ(api.list_voices().dump(), R"({"error":"could not connect","voices":[]})");
    EXPECT_EQ(api.list_voices().dump(), R"({"error":"could not connect","voices":[]})");
    up = true;
    const Json first = api.list_voices();
    ASSERT_FALSE(first.contains("error"));
    EXPECT_EQ(first["voices"][0]["short"], "en-GB-SoniaNeural");
    EXPECT_EQ(first["voices"][1]["name"], "Denise");
    up = false;  // a loaded catalogue never goes back to the service
    EXPECT_EQ(api.list_voices(), first);
    EXPECT_EQ(service->voice_fetches, 3);
}

TEST(ApiListVoices, NonArrayListIsAFailureRecord) {
    auto service = std::make_shared<ScriptedService>();
    service->voices = [] { return nlohmann::json{{"ShortName", "x"}}; };
    Api api(service);
    const Json result = api.list_voices();
    EXPECT_EQ(result["error"], "the voice list is not a JSON array");
    EXPECT_EQ(result["voices"], Json::array());
}

TEST(ApiListVoices, RecordOutsideTheContractFailsTheCallAndLeavesTheCatalogueAbsent) {
    auto service = std::make_shared<ScriptedService>();
    bool broken = true;
    service->voices = [&] {
        auto list = nlohmann::json::array({record("en-US-AvaNeural", "en-US")});
        if (broken) list.push_back({{"Locale", "en-US"}});
        return list;
    };
    Api api(service);
    EXPECT_THROW(api.list_voices(), BridgeContractError);
    broken = false;
    // The lock was released and the catalogue stayed absent: the next call fetches again.
    EXPECT_EQ(api.list_voices()["voices"].size(), 1u);
    EXPECT_EQ(service->voice_fetches, 2);
}

TEST(ApiWithoutService, ReportsFailureRecords) {
    Api api(nullptr);
    EXPECT_TRUE(api.list_voices().contains("error"));
    EXPECT_TRUE(api.speak("Hi", nullptr, nullptr).contains("error"));
}

}  // namespace
}  // namespace parchway
