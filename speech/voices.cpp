#include "voices.hpp"

#include "errors.hpp"

namespace parchway {
namespace {

const std::string& text_member(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end())
        throw BridgeContractError(std::string("voice record without \"") + key + "\"");
    if (!it->is_string())
        throw BridgeContractError(std::string("voice record whose \"") + key + "\" is not text");
    return it->get_ref<const std::string&>();
}

}  // namespace

std::string voice_name(std::string_view short_name) {
    const auto hyphen = short_name.rfind('-');
    std::string name(hyphen == std::string_view::npos ? short_name : short_name.substr(hyphen + 1));
    static constexpr std::string_view neural = "Neural";
    for (auto at = name.find(neural); at != std::string::npos; at = name.find(neural, at))
        name.erase(at, neural.size());
    return name;
}

VoiceEntry voice_entry(const nlohmann::json& record) {
    if (!record.is_object()) throw BridgeContractError("voice record that is not an object");
    VoiceEntry entry;
    entry.short_name = text_member(record, "ShortName");
    entry.name = voice_name(entry.short_name);
    entry.locale = text_member(record, "Locale");
    if (record.contains("Gender")) entry.gender = text_member(record, "Gender");
    return entry;
}

std::vector<VoiceEntry> page_order(const std::vector<VoiceEntry>& catalogue) {
    std::vector<VoiceEntry> ordered;
    ordered.reserve(catalogue.size());
    const auto english = [](const VoiceEntry& e) { return e.locale.starts_with("en-"); };
    for (const auto& e : catalogue)
        if (english(e)) ordered.push_back(e);
    for (const auto& e : catalogue)
        if (!english(e)) ordered.push_back(e);
    return ordered;
}

Json to_json(const VoiceEntry& entry) {
    return Json{{"short", entry.short_name},
                {"name", entry.name},
                {"locale", entry.locale},
                {"gender", entry.gender}};
}

}  // namespace parchway
