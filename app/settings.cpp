/*
 * Builds one Settings value from an environment lookup and a home folder and keeps it in a
 * function-local static. init_settings passes the system's readers to compute_settings, which sees
 * the environment only through its arguments; settings then hands out a reference to the stored
 * value and throws while there is none. Another init_settings would assign over the value that
 * earlier references see.
 */
#include "settings.hpp"

#include <cstdlib>
#include <stdexcept>

#include "base/utf8_path.hpp"

#ifdef _WIN32
#include "base/wide_text.hpp"
#endif

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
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

#ifdef _WIN32
// The variable's value as UTF-8; the narrow getenv would lose every character outside the ANSI
// code page, such as a user name in another script inside LOCALAPPDATA.
std::optional<std::string> windows_env(const std::string& name) {
    const std::wstring wide_name = wide(name);
    // An empty variable also gives 0 below, and a call that succeeds need not reset the error
    // code, so a stale one could make empty look absent.
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    // This count includes the closing null, the second call's does not: for "abc" needed is 4 and
    // length 3, so the resize drops the null.
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    if (length >= needed) return std::string();  // changed under us; cannot happen before threads
    value.resize(length);
    return narrow(value);
}
#endif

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
    // An empty LOCALAPPDATA counts as unset: with home /home/u the cache folder is then
    // /home/u/.cache/Parchway.
    const std::filesystem::path base =
        (local && !local->empty()) ? path_from_utf8(*local) : home / ".cache";
    s.CACHE_DIR = base / "Parchway";
    s.STORAGE_DIR = s.CACHE_DIR / "webdata";
    return s;
}

EnvLookup process_env() {
#ifdef _WIN32
    return windows_env;
#else
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
#endif
}

std::filesystem::path home_folder() {
#ifdef _WIN32
    if (const auto profile = windows_env("USERPROFILE"); profile && !profile->empty())
        return path_from_utf8(*profile);
    return {};
#else
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    // Reached when HOME is unset or empty: the user database then names the folder.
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
