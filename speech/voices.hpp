#pragma once
// Voice entries as the page sees them, and the order in which the page gets them.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace parchway {

struct VoiceEntry {
    std::string short_name;
    std::string name;
    std::string locale;
    std::string gender;

    bool operator==(const VoiceEntry&) const = default;
};

// What follows the last hyphen of a short name, with every "Neural" taken out.
std::string voice_name(std::string_view short_name);

// One voice record of the service as an entry. Throws BridgeContractError when the record is not
// an object, lacks "ShortName" or "Locale", or has a member of those (or "Gender") that is not
// text.
VoiceEntry voice_entry(const nlohmann::json& record);

// English voices ("en-" locales, case-sensitive) first, each group in catalogue order.
std::vector<VoiceEntry> page_order(const std::vector<VoiceEntry>& catalogue);

Json to_json(const VoiceEntry& entry);

}  // namespace parchway
