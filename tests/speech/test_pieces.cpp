// The pure pieces of the speech bridge, each against a table of cases.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "speech/errors.hpp"
#include "speech/rate.hpp"
#include "speech/voices.hpp"
#include "speech/white_space.hpp"
#include "speech/word_marks.hpp"

namespace parchway {
namespace {

struct RateCase {
    Json rate;
    const char* expected;
};

TEST(RatePercent, GivesTheRateStringForEveryKindOfValue) {
    const std::vector<RateCase> cases = {
        {1, "+0%"},
        {1.125, "+12%"},  // tie, to even
        {1.375, "+38%"},  // tie, to even
        {0.875, "-12%"},  // tie, to even
        {1.1, "+10%"},
        {0.996, "+0%"},  // -0.4 rounds to zero, written without a minus sign
        {0.995, "-1%"},  // -0.5000000000000004 is no tie
        {2, "+100%"},
        {"1.5", "+50%"},
        {3.5, "+200%"},
        {5, "+200%"},
        {0.25, "-50%"},
        {0.3, "-50%"},
        {false, "-50%"},
        {true, "+0%"},
        {nullptr, "+0%"},
        {"fast", "+0%"},
        {"", "+0%"},
        {"  1.5\t", "+50%"},
        {"+2", "+100%"},
        {"-1e0", "-50%"},
        {".5", "-50%"},
        {"2.", "+100%"},
        {"1.5e0", "+50%"},
        {"0x2", "+0%"},  // no hex
        {"1,5", "+0%"},  // no decimal comma
        {"1.5x", "+0%"},
        {"e5", "+0%"},
        {"1e", "+0%"},
        {Json::array({2}), "+0%"},
        {Json::object({{"rate", 2}}), "+0%"},
        {1e300, "+200%"},  // huge but finite product is clamped
        {-1e300, "-50%"},
        {"1e-400", "-50%"},  // underflows to 0
    };
    for (const auto& c : cases) EXPECT_EQ(rate_percent(c.rate), c.expected) << c.rate.dump();
}

TEST(RatePercent, FailsWhenThePercentageIsNotFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Json> cases = {
        inf,     -inf, nan, "inf", "-Infinity", "NaN", "nAn", "+INF", " infinity ",
        "1e400",  // reads as infinity
        1.7e308,  // finite, but times 100 the product overflows
    };
    for (const auto& rate : cases)
        EXPECT_THROW(rate_percent(rate), std::domain_error) << rate.dump();
}

TEST(WhiteSpace, BlankTextIsOnlyWhiteSpace) {
    struct Case {
        std::string text;
        bool blank;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"   ", true},
        {"\t\n\r\v\f", true},
        {"\xC2\xA0\xC2\xA0", true},          // no-break spaces
        {"\xE3\x80\x80\xE3\x80\x80", true},  // ideographic spaces
        {"\x1C\x1D\x1E\x1F", true},          // information separators
        {"\xC2\x85 \xE1\x9A\x80", true},     // next line, ogham space mark
        {"\xE2\x80\x80\xE2\x80\x8A", true},  // en quad, hair space
        {"\xE2\x80\xA8\xE2\x80\xA9", true},  // line and paragraph separators
        {"\xE2\x80\xAF\xE2\x81\x9F", true},  // narrow no-break, medium math space
        {"\xE2\x80\x8B", false},             // zero-width space is not white space
        {"\xEF\xBB\xBF", false},             // byte order mark
        {" a ", false},
        {"\x1B", false},
        {"\xC2", false},      // cut-off sequence is not blank
        {"\xC0\xA0", false},  // overlong form of a space
        {std::string("\0", 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
}

TEST(WhiteSpace, TrimKeepsInnerText) {
    EXPECT_EQ(trim_white_space("\xC2\xA0 1.5 \xE3\x80\x80"), "1.5");
    EXPECT_EQ(trim_white_space("a b"), "a b");
    EXPECT_EQ(trim_white_space("  "), "");
}

TEST(Base64, EncodesPerRfc4648) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00\xFB", 4), "//4A+w=="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << out;
}

TEST(Base64, LongInputHasNoLineBreaks) {
    const std::string audio(100'000, '\xAB');
    const std::string text = base64_encode(audio);
    EXPECT_EQ(text.size(), (audio.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

TEST(VoiceEntry, NameIsTheLastPartWithoutNeural) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en-US-AvaNeural", "Ava"},
        {"en-US-AvaMultilingualNeural", "AvaMultilingual"},
        {"AvaNeural", "Ava"},
        {"en-US-", ""},
        {"en-US-NeuralAvaNeural", "Ava"},
        {"en-US-Avaneural", "Avaneural"},
        {"en-US-NeuNeuralral", "Neural"},  // one pass, not repeated until nothing is left
        {"", ""},
    };
    for (const auto& [short_name, name] : cases)
        EXPECT_EQ(voice_name(short_name), name) << short_name;
}

TEST(VoiceEntry, IsBuiltFromTheRecord) {
    const auto full = voice_entry(
        nlohmann::json{{"Name", "Microsoft Server Speech Text to Speech Voice (en-US, AvaNeural)"},
                       {"ShortName", "en-US-AvaNeural"},
                       {"Gender", "Female"},
                       {"Locale", "en-US"},
                       {"Status", "GA"}});
    EXPECT_EQ(full, (VoiceEntry{"en-US-AvaNeural", "Ava", "en-US", "Female"}));
    EXPECT_EQ(to_json(full).dump(),
              R"({"short":"en-US-AvaNeural","name":"Ava","locale":"en-US","gender":"Female"})");

    const auto no_gender =
        voice_entry(nlohmann::json{{"ShortName", "de-DE-KatjaNeural"}, {"Locale", "de-DE"}});
    EXPECT_EQ(no_gender.gender, "");
}

TEST(VoiceEntry, RecordsOutsideTheContractThrow) {
    const std::vector<nlohmann::json> cases = {
        {{"Locale", "en-US"}},
        {{"ShortName", "en-US-AvaNeural"}},
        {{"ShortName", 7}, {"Locale", "en-US"}},
        {{"ShortName", nullptr}, {"Locale", "en-US"}},
        {{"ShortName", "en-US-AvaNeural"}, {"Locale", 1}},
        {{"ShortName", "en-US-AvaNeural"}, {"Locale", "en-US"}, {"Gender", 2}},
        "en-US-AvaNeural",
        nlohmann::json::array(),
    };
    for (const auto& record : cases)
        EXPECT_THROW(voice_entry(record), BridgeContractError) << record.dump();
}

std::vector<VoiceEntry> with_locales(const std::vector<std::string>& locales) {
    std::vector<VoiceEntry> out;
    for (std::size_t i = 0; i < locales.size(); ++i)
        out.push_back(VoiceEntry{locales[i] + "-V" + std::to_string(i), "V", locales[i], ""});
    return out;
}

std::vector<std::string> locales_of(const std::vector<VoiceEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.locale);
    return out;
}

TEST(PageOrder, EnglishFirstThenTheRestInCatalogueOrder) {
    using L = std::vector<std::string>;
    const std::vector<std::pair<L, L>> cases = {
        {{"fr-FR", "en-GB", "de-DE", "en-US"}, {"en-GB", "en-US", "fr-FR", "de-DE"}},
        {{"en", "EN-US", "en-AU"}, {"en-AU", "en", "EN-US"}},
        {{"fr-FR", "de-DE", "ja-JP"}, {"fr-FR", "de-DE", "ja-JP"}},
        {{"en-US", "en-GB", "en-IN"}, {"en-US", "en-GB", "en-IN"}},
        {{}, {}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(locales_of(page_order(with_locales(in))), out);
}

TEST(PageOrder, IsStableWithinEachGroup) {
    const auto catalogue = with_locales({"de-DE", "en-US", "de-AT", "en-US", "en-GB"});
    const auto ordered = page_order(catalogue);
    const std::vector<std::size_t> from = {1, 3, 4, 0, 2};
    for (std::size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(ordered[i], catalogue[from[i]]);
}

TEST(WordMark, RoundsTicksDownToMilliseconds) {
    struct Case {
        std::int64_t ticks, ms;
    };
    for (const auto& c : std::vector<Case>{
             {0, 0}, {9'999, 0}, {10'000, 1}, {2'625'000, 262}, {-1, -1}, {-10'000, -1}})
        EXPECT_EQ(ticks_to_ms(c.ticks), c.ms) << c.ticks;
}

TEST(WordMark, NeedsOffsetDurationAndText) {
    SpeechChunk chunk{"WordBoundary", std::nullopt, 1'000'000, 2'625'000, "It"};
    EXPECT_EQ(word_mark(chunk), (WordMark{100, 262, "It"}));
    EXPECT_EQ(to_json(word_mark(chunk)).dump(), R"({"t":100,"d":262,"w":"It"})");
    auto no_offset = chunk;
    no_offset.offset.reset();
    auto no_duration = chunk;
    no_duration.duration.reset();
    auto no_text = chunk;
    no_text.text.reset();
    for (const auto& bad : {no_offset, no_duration, no_text})
        EXPECT_THROW(word_mark(bad), std::runtime_error);
}

}  // namespace
}  // namespace parchway
