/*
 * Carries dropped files from the window to the page. A drop stores its paths under a mutex, and
 * the bridge operation takes them out, reads each file and answers with JSON. A file that fails a
 * check becomes an error entry of its own, so the others still arrive.
 */
#include "app/dropped_files.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "base/base64.hpp"
#include "base/utf8_step.hpp"
#include "base/utf8_path.hpp"

namespace parchway {

void DroppedFiles::dropped(std::vector<std::filesystem::path> files) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
}

std::vector<std::filesystem::path> DroppedFiles::take() {
    std::lock_guard lock(mutex_);
    // The exchange leaves the list empty, so a second call before another drop answers {"files":
    // []}.
    return std::exchange(files_, {});
}

namespace {

// A file's name as the page can show it: bytes that are not UTF-8 become U+FFFD.
std::string shown_name(const std::string& bytes) {
    std::string name;
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, at);
        name += step.valid ? bytes.substr(at, step.length) : "\xEF\xBF\xBD";
        // Invalid bytes are stepped over too: each such step adds one U+FFFD, whatever its length.
        at += step.length;
    }
    return name;
}

Json read_one(const std::filesystem::path& file) {
    const std::string name = shown_name(utf8_of(file.filename()));
    const auto failed = [&name](const std::string& why) {
        return Json{{"name", name}, {"error", why}};
    };
    std::error_code ec;
    // An error here is passed over: a missing file gives false, and file_size then reports it.
    if (std::filesystem::is_directory(file, ec)) return failed("it is a folder, not a book file");
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return failed("it cannot be read (" + ec.message() + ")");
    // Exactly 268435456 bytes still passes; the shift turns the limit into 256 for the message.
    if (size > MAX_DROPPED_FILE_BYTES)
        return failed("it is larger than " + std::to_string(MAX_DROPPED_FILE_BYTES >> 20) +
                      " MiB; use Import instead");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return failed("it cannot be read");
    return Json{{"name", name}, {"data", base64_encode(bytes)}};
}

}  // namespace

Json read_dropped_files(const std::vector<std::filesystem::path>& files) {
    Json list = Json::array();
    for (const auto& file : files) list.push_back(read_one(file));
    return Json{{"files", std::move(list)}};
}

BridgeTable with_dropped_files(BridgeTable operations, std::shared_ptr<DroppedFiles> dropped) {
    operations["dropped_files"] = [dropped = std::move(dropped)](const Json&) {
        // The lock is released once take returns, so slow reads don't hold up a new drop.
        return read_dropped_files(dropped->take());
    };
    return operations;
}

}  // namespace parchway
