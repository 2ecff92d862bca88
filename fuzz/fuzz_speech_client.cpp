// The page's client line, as the page comes from the server or the disk: found in the head and
// checked before its values go into a request's headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "speech/client_identity.hpp"

namespace {

void check(const parchway::ClientIdentity& identity) {
    // Nothing that could end a header line or leave the page's quotes gets through.
    for (const char c : identity.edge_version)
        if (!(c == '.' || (c >= '0' && c <= '9'))) std::abort();
    if (identity.user_agent.empty() || identity.user_agent.size() > parchway::MAX_USER_AGENT)
        std::abort();
    for (const char c : identity.user_agent)
        if (c < 0x20 || c > 0x7E || c == '\'' || c == '\\' || c == '|') std::abort();
    // What was accepted reads back the same.
    if (parchway::parse_speech_client(identity.edge_version + "|" + identity.user_agent) !=
        identity)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::istringstream page{std::string(bytes)};
    if (const auto value = parchway::speech_client_value(page)) {
        if (value->find_first_of("'\r\n") != std::string::npos) std::abort();
        try {
            check(parchway::parse_speech_client(*value));
        } catch (const std::invalid_argument& e) {
            if (std::string(e.what()).empty()) std::abort();
        }
    }
    try {
        check(parchway::parse_speech_client(bytes));
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
