#pragma once
// Where a download goes: the user's choice in the save dialog, or a test's in its place. The same
// on every platform.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parchway {

// Why a download ended when the user chose no place for it (the dialog's Cancel): not a failure
// to tell them of.
inline constexpr const char* DOWNLOAD_CANCELLED = "the download was cancelled";

// Where the user chose to save a download; `replace`: they agreed to replace a file there.
struct SaveChoice {
    std::filesystem::path path;
    bool replace = false;
};

struct DownloadHooks {
    // Asks where to save, given the file name the page suggests; nothing means cancelled.
    // Empty: the save dialog, which asks before replacing a file.
    std::function<std::optional<SaveChoice>(const std::string& suggested_name)> choose;
    // Told when a download ends (on the window loop): where it went, and why it failed (empty
    // when the file was saved).
    std::function<void(const std::string& destination, const std::string& error)> finished;
};

}  // namespace parchway
