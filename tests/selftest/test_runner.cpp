/*
 * Runs the whole self-test against a scripted speech service and checks the printed report, the
 * report file and the exit status together. The helper run() prepares the page, wraps the service
 * in an Api and gathers the results; most tests then change one input and leave the rest at values
 * that pass. The printed text is the file's text plus one more line break, which the comparisons
 * have to take off or add.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tests/fakes/scripted_speech.hpp"
#include "selftest/report.hpp"
#include "selftest/runner.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using parchway::Api;
using parchway::Json;
using parchway::testing::read_file_if_present;
using parchway::testing::ScriptedSpeech;
using parchway::testing::SpeechScript;
using parchway::testing::TempDir;
using parchway::testing::write_file;

// The report as the file holds it: the printed text with this system's line ends. Written out
// here rather than taken from the code under test, so a wrong conversion shows.
std::string as_file(const std::string& printed) {
    // Expects the text without the additional line break that is only printed.
    std::string file;
    for (const char c : printed) {
        if (c == '\n') file += parchway::SYSTEM_LINE_END;
        else
            file += c;
    }
    return file;
}

// Like the two helpers below, it sets one number and leaves the others at their defaults, with
// which every speech check passes.
SpeechScript voices(std::size_t n) {
    SpeechScript s;
    s.voices = n;
    return s;
}
SpeechScript audio(std::size_t bytes) {
    SpeechScript s;
    s.audio_bytes = bytes;
    return s;
}
SpeechScript marks(std::size_t n) {
    SpeechScript s;
    s.marks = n;
    return s;
}
// An empty text still makes the call fail; the report line then has no detail.
SpeechScript failing(std::string voices_error, std::string speak_error) {
    SpeechScript s;
    s.voices_error = std::move(voices_error);
    s.speak_error = std::move(speak_error);
    return s;
}

// Holds everything a run leaves behind. `file` is empty when there is no report file, and `speech`
// is kept so that its call counters can be read after the run.
struct Outcome {
    // Neither 0 nor 1, so a status that was never set cannot pass for a result.
    int status = -1;
    std::string out;
    std::optional<std::string> file;
    std::shared_ptr<ScriptedSpeech> speech;
};

// One self-test against the scripted service, with the page (when `page_bytes` is given) and the
// report in `folder`.
Outcome run(const TempDir& folder, std::optional<std::size_t> page_bytes,
            const SpeechScript& script, std::optional<std::filesystem::path> report_dir = {}) {
    const auto page = folder.path() / "parchway.html";
    // Without a size nothing is written, and whatever already lies at that path stays there, be it
    // nothing or a folder.
    if (page_bytes) write_file(page, std::string(*page_bytes, 'p'));
    const auto dir = report_dir.value_or(folder.path());
    Outcome outcome;
    // Shared between the Api and the outcome, because the Api ends with this function while the
    // tests still look at the service.
    outcome.speech = std::make_shared<ScriptedSpeech>(script);
    Api api(outcome.speech);
    std::ostringstream out;
    outcome.status = parchway::run_selftest(api, page, dir, out);
    outcome.out = out.str();
    outcome.file = read_file_if_present(dir / "parchway-selftest.txt");
    return outcome;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline takes a final line break as the end of a line, not as the start of another. The
    // additional break at the end of the printed text therefore shows up as one empty last line.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(SelfTest, EveryCheckPassing) {
    TempDir folder;
    const Outcome outcome = run(folder, 220'720, SpeechScript{});
    const std::string page = (folder.path() / "parchway.html").string();
    // The number for the audio is the length of its encoded text, not its size in bytes. The
    // timings line shows the first three marks only.
    const std::string report =
        "[pass] bundled page is present  -> " + page +
        "\n"
        "[pass] bundled page looks complete  -> 220720 bytes\n"
        "[pass] voice list reached the service  -> 60\n"
        "[pass] speech came back as audio  -> 2668\n"
        "[pass] word timings came back  -> [{'t': 100, 'd': 262, 'w': 'It'}, "
        "{'t': 375, 'd': 112, 'w': 'is'}, {'t': 650, 'd': 50, 'w': 'a'}]\n"
        "\n"
        "all checks passed\n";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, report + "\n");
    EXPECT_EQ(outcome.file, as_file(report));
    // One voice list and exactly one sentence, the known one at twice the pace.
    EXPECT_EQ(outcome.speech->voice_list_calls, 1);
    EXPECT_EQ(outcome.speech->speak_calls, 1);
    EXPECT_EQ(outcome.speech->spoken_text, "It is a truth universally acknowledged.");
    EXPECT_EQ(outcome.speech->spoken_voice, "en-US-AvaNeural");
    EXPECT_EQ(outcome.speech->spoken_rate, "+100%");
}

TEST(SelfTest, Thresholds) {
    struct Case {
        const char* label;
        std::size_t page_bytes;
        SpeechScript script;
        std::size_t line;  // the check line that the case is about, counted from 0
        std::string expected;
    };
    // Each limit is tested on both sides, and the limit itself fails: 100,000 bytes, 50 voices, 4
    // marks. Audio is measured in its encoded form, four characters for every three bytes begun:
    // 750 bytes give 1000 and fail, 751 give 1004 and pass. The marks are counted before the
    // detail is cut to three, so 4 and 5 marks show the same detail with different results. An
    // empty page still prints "0 bytes", since that detail is a text and not the number zero.
    const std::vector<Case> cases = {
        {"page of 100,000 bytes",
         100'000,
         {},
         1,
         "[FAIL] bundled page looks complete  -> 100000 bytes"},
        {"page of 100,001 bytes",
         100'001,
         {},
         1,
         "[pass] bundled page looks complete  -> 100001 bytes"},
        {"empty page", 0, {}, 1, "[FAIL] bundled page looks complete  -> 0 bytes"},
        {"50 voices", 200'000, voices(50), 2, "[FAIL] voice list reached the service  -> 50"},
        {"51 voices", 200'000, voices(51), 2, "[pass] voice list reached the service  -> 51"},
        {"no voices", 200'000, voices(0), 2, "[FAIL] voice list reached the service"},
        {"750 bytes of audio", 200'000, audio(750), 3, "[FAIL] speech came back as audio  -> 1000"},
        {"751 bytes of audio", 200'000, audio(751), 3, "[pass] speech came back as audio  -> 1004"},
        {"no audio", 200'000, audio(0), 3, "[FAIL] speech came back as audio"},
        {"4 marks", 200'000, marks(4), 4,
         "[FAIL] word timings came back  -> [{'t': 100, 'd': 262, 'w': 'It'}, "
         "{'t': 375, 'd': 112, 'w': 'is'}, {'t': 650, 'd': 50, 'w': 'a'}]"},
        {"5 marks", 200'000, marks(5), 4,
         "[pass] word timings came back  -> [{'t': 100, 'd': 262, 'w': 'It'}, "
         "{'t': 375, 'd': 112, 'w': 'is'}, {'t': 650, 'd': 50, 'w': 'a'}]"},
        {"2 marks show both", 200'000, marks(2), 4,
         "[FAIL] word timings came back  -> [{'t': 100, 'd': 262, 'w': 'It'}, "
         "{'t': 375, 'd': 112, 'w': 'is'}]"},
        {"no marks", 200'000, marks(0), 4, "[FAIL] word timings came back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir folder;
        const Outcome outcome = run(folder, c.page_bytes, c.script);
        const auto lines = lines_of(outcome.out);
        // Five checks, an empty line, the verdict and the empty line from the additional break.
        // The verdict is therefore at index 6.
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[c.line], c.expected);
        // Every other check passes, so this one line decides the verdict and the status.
        const bool passed = c.expected.starts_with("[pass]");
        for (std::size_t i = 0; i < 5; ++i) {
            if (i == c.line) continue;
            EXPECT_TRUE(lines[i].starts_with("[pass] ")) << lines[i];
        }
        EXPECT_EQ(lines[6], passed ? "all checks passed" : "SOMETHING FAILED");
        EXPECT_EQ(outcome.status, passed ? 0 : 1);
    }
}

TEST(SelfTest, MissingPageStillRunsTheSpeechChecks) {
    TempDir folder;
    const Outcome outcome = run(folder, std::nullopt, SpeechScript{});
    const auto lines = lines_of(outcome.out);
    // Without a page there is no line about its size, so each later line moves up by one and the
    // verdict is at index 5.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "[FAIL] bundled page is present  -> " + (folder.path() / "parchway.html").string());
    EXPECT_EQ(lines[1], "[pass] voice list reached the service  -> 60");
    EXPECT_EQ(lines[2], "[pass] speech came back as audio  -> 2668");
    EXPECT_TRUE(lines[3].starts_with("[pass] word timings came back  -> [{'t': 100,"));
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "SOMETHING FAILED");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.speech->speak_calls, 1);
}

TEST(SelfTest, FolderInThePagesPlace) {
    TempDir folder;
    std::filesystem::create_directory(folder.path() / "parchway.html");
    // The missing size keeps run() from trying to write a page where the folder is.
    const Outcome outcome = run(folder, std::nullopt, SpeechScript{});
    const auto lines = lines_of(outcome.out);
    // A folder counts as present, so the size check does run and has its own line, unlike with a
    // missing page.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_TRUE(lines[0].starts_with("[pass] bundled page is present  -> ")) << lines[0];
    // Not a size of (uintmax_t)-1 bytes, which would pass.
    EXPECT_TRUE(lines[1].starts_with("[FAIL] bundled page looks complete  -> ")) << lines[1];
    EXPECT_EQ(lines[1].find("bytes"), std::string::npos) << lines[1];
    EXPECT_EQ(outcome.status, 1);
}

TEST(SelfTest, ServiceDown) {
    struct Case {
        const char* label;
        SpeechScript script;
        std::string voices_line;
        std::string audio_line;
    };
    // The text of a failure becomes the detail of its line. Where the text is empty, the line ends
    // after the name of the check.
    const std::vector<Case> cases = {
        {"failure texts", failing("Could not resolve host: speech.example", "connection refused"),
         "[FAIL] voice list reached the service  -> Could not resolve host: speech.example",
         "[FAIL] speech came back as audio  -> connection refused"},
        {"failures without text", failing("", ""), "[FAIL] voice list reached the service",
         "[FAIL] speech came back as audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir folder;
        const Outcome outcome = run(folder, 200'000, c.script);
        const auto lines = lines_of(outcome.out);
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[2], c.voices_line);
        EXPECT_EQ(lines[3], c.audio_line);
        // The speak failure came mid-stream, after audio and marks: none of them count.
        EXPECT_EQ(lines[4], "[FAIL] word timings came back");
        EXPECT_EQ(lines[6], "SOMETHING FAILED");
        EXPECT_EQ(outcome.status, 1);
        // The speech is requested even though the voice list failed.
        EXPECT_EQ(outcome.speech->speak_calls, 1);
    }
}

// A voice record outside the service's contract makes list_voices fail as a whole; the
// self-test reports it as a failed check and goes on.
class BrokenVoiceRecords : public ScriptedSpeech {
public:
    BrokenVoiceRecords() : ScriptedSpeech(SpeechScript{}) {}
    // One record with nothing but a locale. Only this call is replaced, so speaking still works as
    // scripted.
    nlohmann::json list_voices() override { return nlohmann::json::array({{{"Locale", "en-US"}}}); }
};

TEST(SelfTest, VoiceRecordOutsideTheContractIsAFailedCheck) {
    TempDir folder;
    auto speech = std::make_shared<BrokenVoiceRecords>();
    Api api(speech);
    std::ostringstream out;
    // Called directly, because run() creates a plain ScriptedSpeech of its own.
    const int status =
        parchway::run_selftest(api, folder.path() / "parchway.html", folder.path(), out);
    const auto lines = lines_of(out.str());
    // The folder has no page, so there are four checks and the voice list is at index 1. The
    // missing page alone would already make the status 1; the line for the voice list is what
    // shows the failed records.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[1].starts_with("[FAIL] voice list reached the service  -> ")) << lines[1];
    EXPECT_EQ(lines[2], "[pass] speech came back as audio  -> 2668");
    EXPECT_EQ(status, 1);
}

TEST(SelfTest, UnwritableReportFolderChangesNothingElse) {
    for (const bool passing : {true, false}) {
        SCOPED_TRACE(passing ? "passing" : "failing");
        const SpeechScript script = passing ? SpeechScript{} : failing("offline", "offline");
        TempDir folder;
        // This run sets the standard. The later ones use the same folder, since the page's path is
        // part of the report and another folder would change the text.
        const Outcome writable = run(folder, 200'000, script);
        ASSERT_TRUE(writable.file.has_value());
        EXPECT_EQ(writable.status, passing ? 0 : 1);

        // Tests run as root, so permissions would not stop the write: a file in the folder's
        // place, and a folder below a file, do.
        const auto blocker = folder.path() / "not-a-folder";
        write_file(blocker, "x");
        // For the first path the report would have to lie below a plain file, for the second even
        // its folder would.
        for (const auto& dir : {blocker, blocker / "below"}) {
            SCOPED_TRACE(dir.string());
            const Outcome blocked = run(folder, 200'000, script, dir);
            EXPECT_EQ(blocked.out, writable.out);
            EXPECT_EQ(blocked.status, writable.status);
            EXPECT_FALSE(blocked.file.has_value());
        }
        // The file in the way must be neither overwritten nor removed by the attempt to write the
        // report.
        EXPECT_EQ(read_file_if_present(blocker), "x");
    }
}

TEST(SelfTest, ReportFileIsReplacedWhole) {
    TempDir folder;
    // Much longer than the new report, so that writing over the start without cutting the rest
    // would leave a tail of o's.
    const std::string old(100'000, 'o');
    write_file(folder.path() / "parchway-selftest.txt", old);
    const Outcome outcome = run(folder, 200'000, SpeechScript{});
    ASSERT_TRUE(outcome.file.has_value());
    // Makes sure that the character cut off below is the additional line break and not part of the
    // report.
    ASSERT_TRUE(outcome.out.ends_with("\n\n")) << outcome.out;
    EXPECT_EQ(*outcome.file, as_file(outcome.out.substr(0, outcome.out.size() - 1)));
}

}  // namespace
