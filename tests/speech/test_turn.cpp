// The speech turn, fed message sequences as the service might send them: what comes out of each
// sequence, written as one line, and the failure's words where there is one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/turn.hpp"

namespace parchway {
namespace {

enum class Kind { text, binary, piece, closed, too_big, broken };

struct Input {
    Kind kind;
    std::string data;  // the message; the detail of a break
};

Input text(const std::string& path, const std::string& body = "") {
    return {Kind::text, "X-RequestId:0123\r\nPath:" + path + "\r\n\r\n" + body};
}

Input raw_text(std::string message) { return {Kind::text, std::move(message)}; }

Input binary(const std::string& path, const std::string& payload) {
    const std::string headers = "X-RequestId:0123\r\nPath:" + path + "\r\n";
    std::string message;
    message += static_cast<char>(headers.size() >> 8);
    message += static_cast<char>(headers.size() & 0xFF);
    return {Kind::binary, message + headers + payload};
}

Input raw_binary(std::string message) { return {Kind::binary, std::move(message)}; }

Input words(const std::string& list) {
    return text("audio.metadata", R"({"Metadata":[)" + list + "]}");
}

std::string word(const std::string& w, long offset, long duration) {
    return R"({"Type":"WordBoundary","Data":{"Offset":)" + std::to_string(offset) +
           R"(,"Duration":)" + std::to_string(duration) + R"(,"text":{"Text":")" + w + R"("}}})";
}

Input piece() { return {Kind::piece, ""}; }
Input closed(std::string detail) { return {Kind::closed, std::move(detail)}; }

// Audio as "audio(bytes)", marks as "word@offset+duration", then "end" or "FAIL: text"; a break
// as "BROKE: text". Steps are separated by " | ", empty steps left out.
std::string run(TurnLimits limits, const std::vector<Input>& inputs) {
    SpeechTurn turn(limits, "en-US-AvaNeural");
    turn.start_piece();
    std::string out;
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " | ") + part; };
    for (const Input& in : inputs) {
        TurnStep step;
        switch (in.kind) {
        case Kind::piece: turn.start_piece(); continue;
        case Kind::closed: add("BROKE: " + turn.broken_off(TurnBreak::closed, in.data)); continue;
        case Kind::too_big: add("BROKE: " + turn.broken_off(TurnBreak::too_big)); continue;
        case Kind::broken: add("BROKE: " + turn.broken_off(TurnBreak::broken, in.data)); continue;
        case Kind::text: step = turn.on_text(in.data); break;
        case Kind::binary: step = turn.on_binary(in.data); break;
        }
        for (const SpeechChunk& c : step.chunks) {
            if (c.type == "audio") add("audio(" + std::string(*c.data) + ")");
            else
                add(c.text.value_or("?") + "@" + (c.offset ? std::to_string(*c.offset) : "?") +
                    "+" + (c.duration ? std::to_string(*c.duration) : "?"));
        }
        if (step.end) add("end");
        if (step.failure) add("FAIL: " + *step.failure);
    }
    return out;
}

// 6000 bytes are one second of the service's 48 kbit/s audio: ten million ticks.
const std::string SECOND_OF_AUDIO(6000, 'a');

TEST(SpeechTurn, MessageSequencesGiveTheirAudioMarksEndOrFailure) {
    struct Case {
        const char* name;
        TurnLimits limits;
        std::vector<Input> inputs;
        std::string expected;
    };
    const TurnLimits open{};
    const std::vector<Case> cases = {
        {"a whole turn",
         open,
         {text("turn.start"), words(word("It", 1000, 500) + "," + word("is", 2000, 400)),
          binary("audio", "abc"), binary("audio", "de"), text("turn.end")},
         "It@1000+500 | is@2000+400 | audio(abc) | audio(de) | end"},
        {"audio before turn.start is taken",
         open,
         {binary("audio", "xy"), text("turn.start"), text("turn.end")},
         "audio(xy) | end"},
        {"turn.end without any audio ends the turn",
         open,
         {text("turn.start"), text("turn.end")},
         "end"},
        {"turn.end alone ends it too", open, {text("turn.end")}, "end"},
        {"the header's name is matched without regard to case",
         open,
         {raw_text("path:turn.start\r\n\r\n"), raw_text("PATH:turn.end\r\n\r\n")},
         "end"},
        {"other paths, messages without a path and other kinds of boundary are passed over",
         open,
         {text("turn.start"), text("response", "{}"), raw_text("X-RequestId:1\r\n\r\nbody"),
          binary("audio.other", "zz"), raw_binary(std::string("\0\0", 2) + "no headers"),
          words(R"({"Type":"SentenceBoundary","Data":{"Offset":1}})"), text("turn.end")},
         "end"},
        {"an audio message without payload brings nothing",
         open,
         {binary("audio", ""), binary("audio", "q"), text("turn.end")},
         "audio(q) | end"},
        {"members the service left out stay empty",
         open,
         {words(R"({"Type":"WordBoundary","Data":{"Offset":5}})"), text("turn.end")},
         "?@5+? | end"},
        {"a later piece's offsets follow the audio of the pieces before",
         open,
         {text("turn.start"), words(word("one", 100, 50)), binary("audio", SECOND_OF_AUDIO),
          text("turn.end"), piece(), text("turn.start"), words(word("two", 100, 50)),
          binary("audio", "b"), text("turn.end")},
         "one@100+50 | audio(" + SECOND_OF_AUDIO + ") | end | two@10000100+50 | audio(b) | end"},
        {"a piece started again after a refusal shifts by the same amount",
         open,
         {binary("audio", SECOND_OF_AUDIO), text("turn.end"), piece(), piece(),
          words(word("w", 0, 1))},
         "audio(" + SECOND_OF_AUDIO + ") | end | w@10000000+1"},
        {"marks past the cap fail the call; those before it are delivered",
         {64u << 20, 2, 4u << 20},
         {words(word("a", 1, 1) + "," + word("b", 2, 1) + "," + word("c", 3, 1))},
         "a@1+1 | b@2+1 | FAIL: the speech service sent more than 2 word boundaries"},
        {"the mark cap counts across pieces",
         {64u << 20, 2, 4u << 20},
         {words(word("a", 1, 1)), text("turn.end"), piece(), words(word("b", 2, 1)),
          words(word("c", 3, 1))},
         "a@1+1 | end | b@2+1 | FAIL: the speech service sent more than 2 word boundaries"},
        {"audio past the cap fails the call, across pieces",
         {5, 100, 4u << 20},
         {binary("audio", "abc"), text("turn.end"), piece(), binary("audio", "de"),
          binary("audio", "f")},
         "audio(abc) | end | audio(de) | FAIL: the speech service sent more than 5 bytes of audio"},
        {"a binary message whose header length runs past its end",
         open,
         {text("turn.start"), raw_binary(std::string("\x00\x50", 2) + "Path:audio\r\n")},
         "FAIL: truncated binary frame from the speech service: header of 80 bytes in a frame of "
         "14"},
        {"a binary message too short for its header length",
         open,
         {raw_binary("\x01")},
         "FAIL: binary frame from the speech service shorter than its header length"},
        {"a text message without the end of its headers",
         open,
         {raw_text("Path:turn.start\r\n")},
         "FAIL: text frame from the speech service without a header end"},
        {"a header line without a name",
         open,
         {raw_text(":turn.start\r\n\r\n")},
         "FAIL: malformed frame header line from the speech service"},
        {"metadata that is no JSON",
         open,
         {text("turn.start"), text("audio.metadata", "{\"Metadata\":[")},
         "FAIL: malformed audio.metadata from the speech service"},
        {"metadata without its list",
         open,
         {text("audio.metadata", "{}")},
         "FAIL: audio.metadata from the speech service without a Metadata list"},
        {"an offset beyond any audio fails the whole message",
         open,
         {words(word("far", 1, 1) + "," +
                R"({"Type":"WordBoundary","Data":{"Offset":9000000000000000000}})")},
         "FAIL: a word boundary from the speech service whose Offset is out of range"},
        {"after its end a piece answers every message with the end",
         open,
         {text("turn.end"), binary("audio", "late"), words(word("late", 1, 1))},
         "end | end | end"},
        {"after a failure a piece answers every message with the failure",
         open,
         {raw_binary("\x01"), binary("audio", "late"), text("turn.end")},
         "FAIL: binary frame from the speech service shorter than its header length | "
         "FAIL: binary frame from the speech service shorter than its header length | "
         "FAIL: binary frame from the speech service shorter than its header length"},
        {"closed before the turn began: the voice or text was likely refused",
         open,
         {closed("code 1007: bad ssml")},
         "BROKE: the speech service closed the connection (code 1007: bad ssml); the voice "
         "\"en-US-AvaNeural\" or "
         "the text was likely refused"},
        {"closed in the middle of the turn",
         open,
         {text("turn.start"), binary("audio", "a"), closed("code 1006")},
         "audio(a) | BROKE: the speech service closed the connection (code 1006)"},
        {"a message over the frame cap",
         {64u << 20, 100, 1024},
         {text("turn.start"), {Kind::too_big, ""}},
         "BROKE: a message from the speech service exceeds 1024 bytes"},
        {"a broken connection before turn.start",
         open,
         {{Kind::broken, "end of stream"}},
         "BROKE: the connection to the speech service broke off: end of stream; the voice "
         "\"en-US-AvaNeural\" or "
         "the text was likely refused"},
        {"a new piece has not begun its turn",
         open,
         {text("turn.start"), text("turn.end"), piece(), {Kind::broken, "reset"}},
         "end | BROKE: the connection to the speech service broke off: reset; the voice "
         "\"en-US-AvaNeural\" or the "
         "text was likely refused"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.limits, c.inputs), c.expected) << c.name;
}

TEST(SpeechTurn, KeepsTheCallsTalliesAcrossPieces) {
    SpeechTurn turn({}, "v");
    turn.start_piece();
    turn.on_binary(binary("audio", "abcd").data);
    turn.on_text(words(word("a", 1, 1)).data);
    turn.on_text(text("turn.end").data);
    EXPECT_TRUE(turn.ended());
    turn.start_piece();
    EXPECT_FALSE(turn.ended());
    EXPECT_FALSE(turn.started());
    turn.on_binary(binary("audio", "ef").data);
    EXPECT_EQ(turn.audio_bytes(), 6u);
    EXPECT_EQ(turn.marks(), 1u);
}

}  // namespace
}  // namespace parchway
