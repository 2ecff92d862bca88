#pragma once
// The online service's wire format, free of any network code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech_service.hpp"

namespace parchway {

// Windows file time (100-ns ticks since 1601) of a Unix time, rounded down to five minutes.
std::int64_t gec_ticks(std::int64_t unix_seconds);
// The Sec-MS-GEC token: SHA-256 of the ticks and the client token, 64 upper-case hex digits.
std::string sec_ms_gec(std::int64_t unix_seconds);

// JavaScript's Date.toString() form in UTC, e.g.
// "Mon Dec 14 2026 05:07:09 GMT+0000 (Coordinated Universal Time)".
std::string x_timestamp(std::int64_t unix_seconds);

// An HTTP Date header ("Sun, 06 Nov 1994 08:49:37 GMT") as Unix seconds; nullopt if unreadable.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// "en-US-AvaNeural" -> "Microsoft Server Speech Text to Speech Voice (en-US, AvaNeural)";
// a voice already in the long form goes as it is.
std::string long_voice_name(std::string_view voice);

// Text for the prosody element: &, < and > escaped; characters XML 1.0 forbids (controls,
// U+FFFE, U+FFFF) and bytes that are no UTF-8 become spaces.
std::string escape_ssml(std::string_view text);
// Escapes for a value inside single quotes, so a voice name cannot break out of its attribute.
std::string escape_xml_attribute(std::string_view text);

// Cuts escaped text into pieces of at most `limit` bytes, never inside a UTF-8 character or an
// entity; prefers to cut after white space so words stay whole.
std::vector<std::string> split_escaped(std::string_view escaped, std::size_t limit);

std::string speech_config_frame(std::string_view timestamp);
std::string ssml_frame(std::string_view request_id, std::string_view timestamp,
                       std::string_view voice, std::string_view rate,
                       std::string_view escaped_text);

using FrameHeaders = std::vector<std::pair<std::string, std::string>>;

// Value of a header, matched without regard to case.
std::optional<std::string> header_value(const FrameHeaders& headers, std::string_view name);

struct TextFrame {
    FrameHeaders headers;
    std::string body;
};
// Header lines "Name:value" joined by CRLF, an empty line, the body. Throws std::runtime_error
// on a frame without the empty line or with a line that is no header.
TextFrame parse_text_frame(std::string_view frame);

struct BinaryFrame {
    FrameHeaders headers;
    std::string_view payload;  // points into the frame
};
// Two bytes big-endian header length, the header lines, the payload. Throws std::runtime_error
// when the lengths do not fit the frame.
BinaryFrame parse_binary_frame(std::string_view frame);

// The word boundaries of an audio.metadata body, as "WordBoundary" chunks in the order given;
// members the service left out stay empty. Other kinds are skipped. Throws std::runtime_error on
// malformed JSON or a body without a "Metadata" array.
std::vector<SpeechChunk> parse_metadata(std::string_view body);

// Length of `bytes` of constant-rate audio in 100-ns ticks.
std::int64_t audio_ticks(std::uint64_t bytes);

}  // namespace parchway
