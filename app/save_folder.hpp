#pragma once
// Where the save dialog opens. Left to itself a dialog opens in the program's working folder,
// which for a program started from a terminal is wherever that terminal was (a source checkout,
// say); so it opens where the user last saved in this run, else in their documents folder, else
// in their home folder. The last folder is kept for the run only: a new start begins again at
// the documents folder, as a fresh dialog would.
#include <filesystem>
#include <vector>

namespace parchway {

class SaveFolder {
public:
    // `usual`: the folders to fall back on, the first that exists wins (documents, then home).
    explicit SaveFolder(std::vector<std::filesystem::path> usual);

    // The folder to open the dialog in: the last one saved to while it is still there, else the
    // first usual folder that is; empty when none is (the dialog then goes its own way).
    std::filesystem::path initial() const;

    // A file was saved: its folder is where the next dialog opens.
    void saved(const std::filesystem::path& file);

private:
    std::vector<std::filesystem::path> usual_;
    std::filesystem::path last_;
};

}  // namespace parchway
