/*
 * Tests the disk afresh each time a folder is asked for, so one deleted since the last save is
 * passed over.
 */
#include "app/save_folder.hpp"

#include <system_error>
#include <utility>

namespace parchway {

namespace {

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

SaveFolder::SaveFolder(std::vector<std::filesystem::path> usual) : usual_(std::move(usual)) {}

std::filesystem::path SaveFolder::initial() const {
    if (is_folder(last_)) return last_;
    for (const auto& folder : usual_)
        if (is_folder(folder)) return folder;
    return {};
}

void SaveFolder::saved(const std::filesystem::path& file) {
    // A bare file name has no parent path, so the folder remembered earlier stays.
    if (file.has_parent_path()) last_ = file.parent_path();
}

}  // namespace parchway
