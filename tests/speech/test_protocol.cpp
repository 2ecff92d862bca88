// The online service's wire format, case by case.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/online_settings.hpp"
#include "speech/protocol.hpp"

namespace parchway {
namespace {

TEST(SecMsGec, MatchesTheKnownVectors) {
    struct Case {
        std::int64_t unix_seconds;
        std::int64_t ticks;
        const char* token;
    };
    const std::vector<Case> cases = {
        {1730000000, 133744734000000000,
         "68EBC40536E04FEDEC126E928E3BD86045309ED62EA865F537896B0A96858D3B"},
        {1767225600, 134116992000000000,
         "42D1947403FD94975436C65DBFCA8003073F9CB5C3F1CE25AF8961A11D7C3DFE"},
        // Anywhere inside the same five minutes gives the same token.
        {1730000000 + 99, 133744734000000000,
         "68EBC40536E04FEDEC126E928E3BD86045309ED62EA865F537896B0A96858D3B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gec_ticks(c.unix_seconds), c.ticks) << c.unix_seconds;
        EXPECT_EQ(sec_ms_gec(c.unix_seconds), c.token) << c.unix_seconds;
    }
    EXPECT_NE(sec_ms_gec(1730000000 + 100), sec_ms_gec(1730000000));  // next window
}

TEST(Timestamps, JavaScriptDateFormAndHttpDates) {
    struct Case {
        std::int64_t unix_seconds;
        const char* js;
        const char* http;
    };
    const std::vector<Case> cases = {
        {0, "Thu Jan 01 1970 00:00:00 GMT+0000 (Coordinated Universal Time)",
         "Thu, 01 Jan 1970 00:00:00 GMT"},
        {1730000000, "Sun Oct 27 2024 03:33:20 GMT+0000 (Coordinated Universal Time)",
         "Sun, 27 Oct 2024 03:33:20 GMT"},
        {1767225600, "Thu Jan 01 2026 00:00:00 GMT+0000 (Coordinated Universal Time)",
         "Thu, 01 Jan 2026 00:00:00 GMT"},
        {1797225429, "Mon Dec 14 2026 05:17:09 GMT+0000 (Coordinated Universal Time)",
         "Mon, 14 Dec 2026 05:17:09 GMT"},
        {951782400, "Tue Feb 29 2000 00:00:00 GMT+0000 (Coordinated Universal Time)",
         "Tue, 29 Feb 2000 00:00:00 GMT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x_timestamp(c.unix_seconds), c.js);
        EXPECT_EQ(parse_http_date(c.http), c.unix_seconds) << c.http;
    }
    for (const char* bad : {"", "Sun, 27 Oct 2024 03:33:20", "Sun, 27 Okt 2024 03:33:20 GMT",
                            "Sunday, 27-Oct-24 03:33:20 GMT", "Sun, 27 Oct 2024 25:33:20 GMT",
                            "Sun, 2x Oct 2024 03:33:20 GMT"})
        EXPECT_EQ(parse_http_date(bad), std::nullopt) << bad;
}

TEST(VoiceLongForm, SplitsAtTheLastHyphen) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en-US-AvaNeural", "Microsoft Server Speech Text to Speech Voice (en-US, AvaNeural)"},
        {"zh-CN-liaoning-XiaobeiNeural",
         "Microsoft Server Speech Text to Speech Voice (zh-CN-liaoning, XiaobeiNeural)"},
        {"Microsoft Server Speech Text to Speech Voice (de-DE, KatjaNeural)",
         "Microsoft Server Speech Text to Speech Voice (de-DE, KatjaNeural)"},
        {"AvaNeural", "Microsoft Server Speech Text to Speech Voice (, AvaNeural)"},
    };
    for (const auto& [voice, long_form] : cases) EXPECT_EQ(long_voice_name(voice), long_form);
}

TEST(SsmlEscaping, EscapesMarkupAndBlanksForbiddenControls) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"it's \"so\"", "it's \"so\""},  // apostrophes stay: the voice would say "apos"
        {"a\tb\nc\rd", "a\tb\nc\rd"},
        {std::string("a\0b\x01\x08\x0B\x0C\x1F", 8), "a b     "},
        {"caf\xC3\xA9 \xE2\x80\x94", "caf\xC3\xA9 \xE2\x80\x94"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_ssml(in), out) << in;
    EXPECT_EQ(escape_xml_attribute("x' onload='y&<"), "x&apos; onload=&apos;y&amp;&lt;");
}

// What XML 1.0 has no character for, or what is no UTF-8 at all, would make the service find the
// SSML broken and fail the whole sentence: each such character or stray byte becomes a space.
TEST(SsmlEscaping, NonCharactersAndBytesThatAreNoUtf8BecomeSpaces) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xEF\xBF\xBE"
         "b",
         "a b"},  // U+FFFE
        {"a\xEF\xBF\xBF"
         "b",
         "a b"},  // U+FFFF
        {"a\xEF\xBF\xBD"
         "b",
         "a\xEF\xBF\xBD"
         "b"},  // U+FFFD is a character: kept
        {"a\xEF\xB7\x90"
         "b",
         "a\xEF\xB7\x90"
         "b"},                                     // U+FDD0: allowed by XML 1.0
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF: allowed
        {"a\xFF"
         "b",
         "a b"},  // a byte that never starts UTF-8
        {"a\x80"
         "b",
         "a b"},                       // a lone continuation byte
        {"caf\xC3", "caf "},           // cut off at the end
        {"\xE2\x80 x", "   x"},        // cut off before a space
        {"\xC0\xAF", "  "},            // overlong "/"
        {"\xED\xA0\x80", "   "},       // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", "    "},  // above U+10FFFF
        {"<\xFF&", "&lt; &amp;"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(escape_ssml(in), out) << ::testing::PrintToString(in);
        EXPECT_EQ(escape_xml_attribute(in), out) << ::testing::PrintToString(in);
    }
    // Characters beyond ASCII in a voice name stay whole.
    EXPECT_EQ(escape_xml_attribute("Voix (fr-FR, H\xC3\xA9l\xC3\xA8ne's)"),
              "Voix (fr-FR, H\xC3\xA9l\xC3\xA8ne&apos;s)");
}

TEST(TextSplitting, PiecesStayWithinTheLimitAndNeverCutAnEntityOrACharacter) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::vector<std::string> pieces;
    };
    const std::string e_acute = "\xC3\xA9";
    const std::vector<Case> cases = {
        {"", 10, {""}},
        {"short", 10, {"short"}},
        {"exactly 10", 10, {"exactly 10"}},
        {"one two three four", 10, {"one two ", "three four"}},
        {"one two three fourth", 10, {"one two ", "three ", "fourth"}},
        {"abcdefghijklmnop", 10, {"abcdefghij", "klmnop"}},
        {"abcdefg&amp;hij", 10, {"abcdefg", "&amp;hij"}},
        {"abcdef&lt;&gt;xyz", 10, {"abcdef&lt;", "&gt;xyz"}},
        {"abcdefghi" + e_acute + "z", 10, {"abcdefghi", e_acute + "z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_escaped(c.text, c.limit), c.pieces) << c.text;
}

TEST(TextSplitting, LongTextAtTheServiceLimit) {
    std::string text;
    while (text.size() < 20'000) text += "Caf\xC3\xA9 &amp; cr\xC3\xA8me, ";
    const auto pieces = split_escaped(text, MAX_ESCAPED_TEXT_BYTES);
    std::string joined;
    for (const auto& piece : pieces) {
        EXPECT_LE(piece.size(), MAX_ESCAPED_TEXT_BYTES);
        EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80);
        const auto amp = piece.rfind('&');
        if (amp != std::string::npos) {
            EXPECT_NE(piece.find(';', amp), std::string::npos);
        }
        joined += piece;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(pieces.size(), 5u);
}

TEST(Frames, SpeechConfigAndSsmlAreBuiltAsTheServiceExpects) {
    EXPECT_EQ(
        speech_config_frame("T"),
        "X-Timestamp:T\r\nContent-Type:application/json; "
        "charset=utf-8\r\nPath:speech.config\r\n\r\n"
        R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"false","wordBoundaryEnabled":"true"},"outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}})");
    EXPECT_EQ(
        ssml_frame("0123", "T", "en-US-AvaNeural", "+50%", "Tom &amp; Jerry"),
        "X-RequestId:0123\r\nContent-Type:application/"
        "ssml+xml\r\nX-Timestamp:TZ\r\nPath:ssml\r\n\r\n"
        "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
        "<voice name='Microsoft Server Speech Text to Speech Voice (en-US, AvaNeural)'>"
        "<prosody pitch='+0Hz' rate='+50%' volume='+0%'>Tom &amp; Jerry</prosody></voice></speak>");
    // A voice from the page cannot leave its attribute.
    EXPECT_NE(ssml_frame("0", "T", "x'/><evil a='", "+0%", "")
                  .find("name='Microsoft Server Speech Text to Speech "
                        "Voice (, x&apos;/&gt;&lt;evil a=&apos;)'"),
              std::string::npos);
}

TEST(Frames, TextFramesAreParsed) {
    const auto frame = parse_text_frame(
        "X-RequestId:abc\r\nContent-Type: application/json\r\nPath:turn.start\r\n\r\n{\"x\":1}");
    EXPECT_EQ(header_value(frame.headers, "path"), "turn.start");
    EXPECT_EQ(header_value(frame.headers, "Content-Type"), "application/json");
    EXPECT_EQ(header_value(frame.headers, "Missing"), std::nullopt);
    EXPECT_EQ(frame.body, "{\"x\":1}");
    EXPECT_EQ(parse_text_frame("Path:turn.end\r\n\r\n").body, "");
    for (const char* bad :
         {"Path:turn.end", "Path:turn.end\r\n", "no colon\r\n\r\nbody", ":x\r\n\r\n"})
        EXPECT_THROW(parse_text_frame(bad), std::runtime_error) << bad;
}

std::string binary(const std::string& headers, const std::string& payload, std::size_t claimed) {
    std::string f;
    f += static_cast<char>(claimed >> 8);
    f += static_cast<char>(claimed & 0xFF);
    return f + headers + payload;
}

TEST(Frames, BinaryFramesAreBoundsChecked) {
    const std::string headers = "X-RequestId:abc\r\nContent-Type:audio/mpeg\r\nPath:audio\r\n";
    struct Case {
        std::string frame;
        bool ok;
        std::string payload;
    };
    const std::string big_headers = "Path:audio\r\n" + std::string(300, 'x') + ":y\r\n";
    const std::vector<Case> cases = {
        {binary(headers, std::string("\xFF\xF3\x64\xC0", 4), headers.size()), true,
         std::string("\xFF\xF3\x64\xC0", 4)},
        {binary(headers, "", headers.size()), true, ""},
        {binary(big_headers, "ab", big_headers.size()), true,
         "ab"},  // length above 255 uses both bytes
        {binary(headers, "", headers.size() + 1), false, ""},
        {binary("", "", 0xFFFF), false, ""},
        {std::string(1, '\0'), false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        if (!c.ok) {
            EXPECT_THROW(parse_binary_frame(c.frame), std::runtime_error);
            continue;
        }
        const auto frame = parse_binary_frame(c.frame);
        EXPECT_EQ(header_value(frame.headers, "Path"), "audio");
        EXPECT_EQ(frame.payload, c.payload);
    }
}

TEST(Metadata, WordBoundariesAreReadAndOtherKindsSkipped) {
    const auto chunks = parse_metadata(
        R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":1000000,"Duration":2625000,"text":{"Text":"It","Length":2,"BoundaryType":"WordBoundary"}}},)"
        R"({"Type":"SentenceBoundary","Data":{"Offset":5}},{"Type":"SessionEnd","Data":{}},)"
        R"({"Type":"WordBoundary","Data":{"Offset":3.0e6,"Duration":"x","text":{"Text":7}}},{"Type":"WordBoundary"}]})");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "WordBoundary");
    EXPECT_EQ(chunks[0].offset, 1000000);
    EXPECT_EQ(chunks[0].duration, 2625000);
    EXPECT_EQ(chunks[0].text, "It");
    EXPECT_EQ(chunks[1].offset, 3000000);  // a whole number written as a float still counts
    EXPECT_EQ(chunks[1].duration, std::nullopt);
    EXPECT_EQ(chunks[1].text, std::nullopt);
    EXPECT_EQ(chunks[2].offset, std::nullopt);

    for (const char* bad :
         {"", "{", "[]", R"({"Metadata":{}})", R"({"Other":[]})", R"({"Metadata":[1]})"})
        EXPECT_THROW(parse_metadata(bad), std::runtime_error) << bad;
}

TEST(AudioTicks, FollowFortyEightKilobitsPerSecond) {
    const std::vector<std::pair<std::uint64_t, std::int64_t>> cases = {
        {0, 0}, {6'000, 10'000'000}, {144, 240'000}, {1, 1'666}, {64u << 20, 111'848'106'666}};
    for (const auto& [bytes, ticks] : cases) EXPECT_EQ(audio_ticks(bytes), ticks) << bytes;
}

}  // namespace
}  // namespace parchway
