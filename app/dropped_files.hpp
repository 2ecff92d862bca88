#pragma once
// Files the user dropped on the window, for an engine that shows the page a file drop only as a
// list of addresses (WebKitGTK): the window keeps the files of the last drop, and the page takes
// them once through the bridge operation "dropped_files". Only what the user dropped is ever
// read, so the page cannot ask for any other file.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app/host.hpp"

namespace parchway {

// Above this a dropped file is not read (the page's chooser has no such limit): the page gets
// every byte of it in one answer.
constexpr std::size_t MAX_DROPPED_FILE_BYTES = std::size_t{256} << 20;

class DroppedFiles {
public:
    // At each drop, from the window loop: the files of this drop replace any not yet taken.
    void dropped(std::vector<std::filesystem::path> files);
    // The files of the last drop, once; empty when there was none since the last take.
    std::vector<std::filesystem::path> take();

private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> files_;
};

// {"files": [...]}, one entry per file in the order dropped: {"name", "data"} with the bytes as
// Base64, or {"name", "error"} with a sentence for the user when the file cannot be read (gone,
// a folder, too large).
Json read_dropped_files(const std::vector<std::filesystem::path>& files);

// The operations with "dropped_files" beside them, answering from `dropped`.
BridgeTable with_dropped_files(BridgeTable operations, std::shared_ptr<DroppedFiles> dropped);

}  // namespace parchway
