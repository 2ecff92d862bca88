// The voice list the service sends: each record as a voice entry, then the page's order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "speech/errors.hpp"
#include "speech/voices.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto list = nlohmann::json::parse(bytes, nullptr, false);
    if (list.is_discarded()) return 0;
    const nlohmann::json records = list.is_array() ? list : nlohmann::json::array({list});

    std::vector<parchway::VoiceEntry> catalogue;
    for (const auto& record : records) {
        try {
            catalogue.push_back(parchway::voice_entry(record));
        } catch (const parchway::BridgeContractError&) {
            continue;  // outside the contract: the call fails as a whole, which is allowed
        }
        const auto& entry = catalogue.back();
        if (entry.short_name != record.at("ShortName").get<std::string>()) std::abort();
        if (entry.locale != record.at("Locale").get<std::string>()) std::abort();
        // The name comes from after the last hyphen, so it holds none.
        if (entry.name.find('-') != std::string::npos) std::abort();
        if (entry.name.size() > entry.short_name.size()) std::abort();
        (void)parchway::to_json(entry).dump(-1, ' ', false,
                                            nlohmann::json::error_handler_t::replace);
    }

    // A stable partition: same entries, English first, each group in catalogue order.
    const auto ordered = parchway::page_order(catalogue);
    if (ordered.size() != catalogue.size()) std::abort();
    std::size_t english = 0;
    for (const auto& e : catalogue) english += e.locale.starts_with("en-") ? 1 : 0;
    for (std::size_t i = 0; i < ordered.size(); ++i)
        if (ordered[i].locale.starts_with("en-") != (i < english)) std::abort();
    return 0;
}
