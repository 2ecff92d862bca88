// The page's playback rate: any JSON value the page may send, as the service's rate string.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "speech/rate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Bytes that are no JSON still reach rate_percent as text, as a page could send them.
    parchway::Json rate = parchway::Json::parse(bytes, nullptr, false);
    if (rate.is_discarded()) rate = std::string(bytes);

    std::string out;
    try {
        out = parchway::rate_percent(rate);
    } catch (const std::domain_error&) {
        return 0;  // a percentage that is not finite: the one failure allowed
    }
    // Sign, digits, "%", within -50..+200.
    if (out.size() < 3 || (out[0] != '+' && out[0] != '-') || out.back() != '%') std::abort();
    const std::string digits = out.substr(1, out.size() - 2);
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        std::abort();
    const int value = std::stoi(digits) * (out[0] == '-' ? -1 : 1);
    if (value < -50 || value > 200) std::abort();
    if (value == 0 && out[0] == '-') std::abort();
    if (value != 0 && digits[0] == '0') std::abort();
    return 0;
}
