// Where the save dialog opens, on every platform: the folder last saved to while it is there,
// else the first usual folder that exists, else nothing (the dialog's own choice).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/save_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;

TEST(SaveFolder, LastSavedWhileItIsThereElseTheFirstUsualFolderThatExists) {
    const testing::TempDir dir("parchway-save-folder");
    const fs::path documents = dir.path() / "Documents";
    const fs::path home = dir.path();
    const fs::path chosen = dir.path() / "Exports";
    fs::create_directories(chosen);

    SaveFolder folder({documents, home});
    EXPECT_EQ(folder.initial(), home) << "no documents folder: home";
    fs::create_directories(documents);
    EXPECT_EQ(folder.initial(), documents);

    folder.saved(chosen / "book.epub");
    EXPECT_EQ(folder.initial(), chosen);
    fs::remove_all(chosen);
    EXPECT_EQ(folder.initial(), documents) << "a folder since removed is not offered";

    EXPECT_EQ(SaveFolder({dir.path() / "gone", {}}).initial(), fs::path())
        << "nothing usable: the dialog's own choice";
}

}  // namespace
}  // namespace parchway
