// A whole speak call's messages fed to the speech turn, no sockets. The input is a list of
// records: one byte of kind (even: text, odd: binary; a multiple of 16: a new piece), two bytes
// of length, the message. Small caps, so that inputs reach them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "speech/turn.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const parchway::TurnLimits limits{4096, 16, 65536};
    parchway::SpeechTurn turn(limits, "en-US-AvaNeural");
    turn.start_piece();
    std::uint64_t audio = 0;
    std::size_t marks = 0;
    std::string failure;
    bool ended = false;
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t kind = data[at];
        const std::size_t length =
            std::min<std::size_t>(size - at - 3, std::size_t{data[at + 1]} << 8 | data[at + 2]);
        // A copy of exactly the message's size, so that ASan sees any read past its end.
        const std::string message(reinterpret_cast<const char*>(data + at + 3), length);
        at += 3 + length;
        if (kind % 16 == 0) {
            turn.start_piece();
            failure.clear();
            ended = false;
            check(!turn.started() && !turn.ended());
            continue;
        }
        const parchway::TurnStep step =
            kind % 2 == 0 ? turn.on_text(message) : turn.on_binary(message);
        if (!failure.empty() || ended) {
            // A finished piece answers with its outcome and brings nothing more.
            check(step.chunks.empty());
            check(failure.empty() ? step.end && !step.failure : step.failure == failure);
            continue;
        }
        check(!(step.end && step.failure));
        for (const parchway::SpeechChunk& chunk : step.chunks) {
            if (chunk.type == "audio") {
                const std::string_view bytes = *chunk.data;
                check(!bytes.empty() && bytes.data() >= message.data() &&
                      bytes.data() + bytes.size() <= message.data() + message.size());
                audio += bytes.size();
            } else {
                check(chunk.type == "WordBoundary");
                ++marks;
            }
        }
        check(audio <= limits.max_audio && marks <= limits.max_marks);
        if (step.failure) {
            check(!step.failure->empty());
            failure = *step.failure;
        }
        ended = step.end;
        check(turn.ended() == ended);
    }
    const std::string broken = turn.broken_off(parchway::TurnBreak::broken, "reset");
    check((broken.find("en-US-AvaNeural") != std::string::npos) == !turn.started());
    return 0;
}
