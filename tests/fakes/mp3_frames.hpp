#pragma once
// Just enough of the MPEG audio frame header to tell real-looking MP3 bytes from anything else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parchway::testing {

// One silent-looking MPEG-2 Layer III frame: 24 kHz, 48 kbit/s, mono, 144 bytes (24 ms).
inline std::string mp3_frame(unsigned char fill = 0) {
    std::string frame("\xFF\xF3\x64\xC0", 4);
    frame.append(140, static_cast<char>(fill));
    return frame;
}

// The number of frames when `bytes` is nothing but whole MPEG audio Layer III frames, else nullopt.
inline std::optional<std::size_t> count_mp3_frames(std::string_view bytes) {
    static constexpr int mpeg1_kbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int mpeg2_kbps[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                           64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr int mpeg1_hz[3] = {44100, 48000, 32000};
    std::size_t count = 0;
    for (std::size_t at = 0; at < bytes.size(); ++count) {
        if (bytes.size() - at < 4) return std::nullopt;
        const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
        if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return std::nullopt;
        const int version = (b(1) >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int layer = (b(1) >> 1) & 3;    // 1: Layer III
        const int bitrate_index = b(2) >> 4;
        const int rate_index = (b(2) >> 2) & 3;
        if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 ||
            rate_index == 3)
            return std::nullopt;
        const bool mpeg1 = version == 3;
        const int hz = mpeg1_hz[rate_index] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
        const int kbps = mpeg1 ? mpeg1_kbps[bitrate_index] : mpeg2_kbps[bitrate_index];
        const int padding = (b(2) >> 1) & 1;
        const auto length =
            static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / hz + padding);
        if (length < 4 || bytes.size() - at < length) return std::nullopt;
        at += length;
    }
    return count;
}

}  // namespace parchway::testing
