// A text frame from the speech service: header lines, an empty line, a body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "speech/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    parchway::TextFrame frame;
    try {
        frame = parchway::parse_text_frame(bytes);
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (frame.body.size() > bytes.size()) std::abort();
    for (const auto& [name, value] : frame.headers)
        if (name.size() + value.size() > bytes.size()) std::abort();
    // What the client does next with a frame: look up its Path, and its metadata body.
    if (parchway::header_value(frame.headers, "Path") == "audio.metadata") {
        try {
            (void)parchway::parse_metadata(frame.body);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
