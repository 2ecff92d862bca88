// The self-test against the local fake of the online speech service, through the real client.
#include <gtest/gtest.h>

#include <sstream>

#include "selftest/runner.hpp"
#include "speech/online_client.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/fakes/fake_speech_service.hpp"
#include "tests/fakes/mp3_frames.hpp"

namespace {

using parchway::Api;
using parchway::testing::FakeSpeechService;
using parchway::testing::read_file_if_present;
using parchway::testing::SynthesisBehaviour;
using parchway::testing::TempDir;
using parchway::testing::VoiceListBehaviour;
using parchway::testing::write_file;

struct Outcome {
    int status = -1;
    std::string out;
    std::optional<std::string> file;
};

Outcome run(FakeSpeechService& fake, const TempDir& folder) {
    const auto page = folder.path() / "parchway.html";
    write_file(page, std::string(220'720, 'p'));
    Api api(parchway::make_online_speech_service(fake.endpoints()));
    std::ostringstream out;
    Outcome outcome;
    outcome.status = parchway::run_selftest(api, page, folder.path(), out);
    outcome.out = out.str();
    outcome.file = read_file_if_present(folder.path() / "parchway-selftest.txt");
    return outcome;
}

std::string base64_length(std::size_t bytes) { return std::to_string((bytes + 2) / 3 * 4); }

TEST(SelfTestService, EveryCheckPassing) {
    FakeSpeechService fake;
    TempDir folder;
    const Outcome outcome = run(fake, folder);

    const auto words = FakeSpeechService::words_for(parchway::SELFTEST_SENTENCE);
    ASSERT_GE(words.size(), 5u);
    const std::size_t audio_bytes =
        words.size() * FakeSpeechService::FRAMES_PER_WORD * parchway::testing::mp3_frame().size();
    std::string marks = "[";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) marks += ", ";
        marks += "{'t': " + std::to_string(words[i].offset / 10'000) +
                 ", 'd': " + std::to_string(words[i].duration / 10'000) + ", 'w': '" +
                 words[i].text + "'}";
    }
    marks += "]";
    const std::string report = "[pass] bundled page is present  -> " +
                               (folder.path() / "parchway.html").string() +
                               "\n"
                               "[pass] bundled page looks complete  -> 220720 bytes\n"
                               "[pass] voice list reached the service  -> " +
                               std::to_string(FakeSpeechService::voice_records().size()) +
                               "\n"
                               "[pass] speech came back as audio  -> " +
                               base64_length(audio_bytes) +
                               "\n"
                               "[pass] word timings came back  -> " +
                               marks +
                               "\n"
                               "\n"
                               "all checks passed\n";
    EXPECT_EQ(outcome.out, report + "\n");
    EXPECT_EQ(outcome.file, report);
    EXPECT_EQ(outcome.status, 0);

    // One voice list, one exchange: the known sentence by Ava at twice the pace.
    EXPECT_EQ(fake.voice_list_requests(), 1);
    EXPECT_EQ(fake.exchanges(), 1);
    const auto ssml = fake.ssml_received();
    ASSERT_EQ(ssml.size(), 1u);
    EXPECT_NE(ssml[0].find("(en-US, AvaNeural)"), std::string::npos) << ssml[0];
    EXPECT_NE(ssml[0].find("+100%"), std::string::npos) << ssml[0];
    EXPECT_NE(ssml[0].find(parchway::SELFTEST_SENTENCE), std::string::npos) << ssml[0];
}

TEST(SelfTestService, ServiceDown) {
    FakeSpeechService fake;
    fake.set_voice_list(VoiceListBehaviour::drop);
    fake.set_synthesis(SynthesisBehaviour::refuse);
    TempDir folder;
    const Outcome outcome = run(fake, folder);

    std::vector<std::string> lines;
    std::istringstream stream(outcome.out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << outcome.out;
    // The client's own failure texts, whatever their wording.
    const std::string voices = "[FAIL] voice list reached the service  -> ";
    const std::string audio = "[FAIL] speech came back as audio  -> ";
    EXPECT_TRUE(lines[2].starts_with(voices) && lines[2].size() > voices.size()) << lines[2];
    EXPECT_TRUE(lines[3].starts_with(audio) && lines[3].size() > audio.size()) << lines[3];
    EXPECT_EQ(lines[4], "[FAIL] word timings came back");
    EXPECT_EQ(lines[6], "SOMETHING FAILED");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.file, outcome.out.substr(0, outcome.out.size() - 1));
}

}  // namespace
