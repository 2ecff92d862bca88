#include "settings.hpp"

#include <cstdlib>
#include <stdexcept>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#ifndef PARCHWAY_PUBLISH_HOST
#define PARCHWAY_PUBLISH_HOST "parchway.invalid"
#endif

namespace parchway {
namespace {

std::optional<Settings>& stored() {
    static std::optional<Settings> value;
    return value;
}

}  // namespace

std::string default_page_url() {
    return std::string("https://") + PARCHWAY_PUBLISH_HOST + "/download/parchway.html";
}

Settings compute_settings(const EnvLookup& env, const std::filesystem::path& home) {
    Settings s;
    s.APP_TITLE = "Parchway";
    s.BACKGROUND = "#0e1512";
    // An empty PARCHWAY_PAGE_URL is taken as it stands: it disables the update check.
    s.PAGE_URL = env("PARCHWAY_PAGE_URL").value_or(default_page_url());
    const auto local = env("LOCALAPPDATA");
    const std::filesystem::path base =
        (local && !local->empty()) ? std::filesystem::path(*local) : home / ".cache";
    s.CACHE_DIR = base / "Parchway";
    s.STORAGE_DIR = s.CACHE_DIR / "webdata";
    return s;
}

EnvLookup process_env() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::filesystem::path home_folder() {
#ifdef _WIN32
    if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0')
        return profile;
    return {};
#else
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return {};
#endif
}

void init_settings() { stored() = compute_settings(process_env(), home_folder()); }

const Settings& settings() {
    if (!stored()) throw std::logic_error("settings read before init_settings");
    return *stored();
}

}  // namespace parchway
