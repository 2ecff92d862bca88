#pragma once
// The run's fixed settings: computed once at start, before any other thread exists, and only
// read afterwards.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parchway {

struct Settings {
    std::string APP_TITLE;
    std::string BACKGROUND;
    std::string PAGE_URL;
    std::filesystem::path CACHE_DIR;
    std::filesystem::path STORAGE_DIR;
};

// Looks up one environment variable; nullopt when it does not exist (as opposed to empty).
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

inline constexpr const char* PAGE_FILE_NAME = "parchway.html";

// The address of the newest page when PARCHWAY_PAGE_URL is not set; its host is a build setting.
std::string default_page_url();

// Pure: the settings that the given environment and home folder give.
Settings compute_settings(const EnvLookup& env, const std::filesystem::path& home);

// The process environment and the user's home folder, as the system reports them.
EnvLookup process_env();
std::filesystem::path home_folder();

// Fixes the settings of this run from the process environment. Call once, first thing in main.
void init_settings();
// The settings fixed by init_settings.
const Settings& settings();

}  // namespace parchway
