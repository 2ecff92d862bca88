#pragma once
// Everything the online read-aloud service expects of a client, in one place: these values age
// (the browser version above all) and must be changed here, nowhere else.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parchway {

inline constexpr std::string_view SPEECH_HOST = "speech.platform.bing.com";
inline constexpr std::uint16_t SPEECH_PORT = 443;
inline constexpr std::string_view SPEECH_BASE_PATH = "/consumer/speech/synthesize/readaloud";
inline constexpr std::string_view VOICE_LIST_PATH = "/voices/list";
inline constexpr std::string_view SYNTHESIS_PATH = "/edge/v1";

// The public client key of Edge's read-aloud; built into every copy of the browser.
inline constexpr std::string_view TRUSTED_CLIENT_TOKEN = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";

// The service refuses browser versions it considers stale (HTTP 403); keep these current and
// keep the user agent's major version equal to EDGE_VERSION's.
inline constexpr std::string_view EDGE_VERSION = "143.0.3650.75";
inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/143.0.0.0 Safari/537.36 Edg/143.0.0.0";
inline constexpr std::string_view ORIGIN = "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold";
inline constexpr std::string_view ACCEPT_LANGUAGE = "en-US,en;q=0.9";

// Other formats are filtered by the service or get the client banned.
inline constexpr std::string_view OUTPUT_FORMAT = "audio-24khz-48kbitrate-mono-mp3";
inline constexpr std::int64_t OUTPUT_BITS_PER_SECOND = 48'000;

// The most escaped text the service takes in one request.
inline constexpr std::size_t MAX_ESCAPED_TEXT_BYTES = 4096;

}  // namespace parchway
