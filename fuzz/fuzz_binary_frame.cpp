// A binary frame from the speech service: two bytes of header length, header lines, audio.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "speech/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that ASan sees any read past the frame's end.
    const std::string copy(reinterpret_cast<const char*>(data), size);
    const std::string_view bytes(copy);
    parchway::BinaryFrame frame;
    try {
        frame = parchway::parse_binary_frame(bytes);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // The payload is the tail of the frame, after the announced header.
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[0])) << 8 |
                               static_cast<unsigned char>(bytes[1]);
    if (frame.payload.data() != bytes.data() + 2 + length) std::abort();
    if (frame.payload.size() != bytes.size() - 2 - length) std::abort();
    (void)parchway::header_value(frame.headers, "Path");
    return 0;
}
