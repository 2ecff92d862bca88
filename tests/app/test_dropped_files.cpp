// The files of a drop as the page gets them from the window: each file's bytes under its name,
// or a sentence saying why it was not read; and each drop handed over once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/dropped_files.hpp"
#include "base/base64.hpp"
#include "base/utf8_path.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;

TEST(DroppedFiles, EachFileIsItsBytesOrASentenceWhyNot) {
    const testing::TempDir dir("parchway-dropped");
    const std::string book("PK\x03\x04 book \x00\xff bytes", 18);
    testing::write_file(dir.path() / path_from_utf8("Grüße.epub"), book);
    testing::write_file(dir.path() / "empty.txt", "");
    fs::create_directories(dir.path() / "Scans");
    // Sparse: as large as the limit allows and one byte more, without the disk it would take.
    testing::write_file(dir.path() / "huge.pdf", "");
    fs::resize_file(dir.path() / "huge.pdf", MAX_DROPPED_FILE_BYTES + 1);

    struct Case {
        fs::path file;
        std::string name;
        std::string data;   // the bytes, when read
        std::string error;  // else how the reason begins
    };
    std::vector<Case> cases = {
        {dir.path() / path_from_utf8("Grüße.epub"), "Grüße.epub", book, ""},
        {dir.path() / "empty.txt", "empty.txt", "", ""},
        {dir.path() / "Scans", "Scans", "", "it is a folder, not a book file"},
        {dir.path() / "gone.txt", "gone.txt", "", "it cannot be read ("},
        {dir.path() / "huge.pdf", "huge.pdf", "", "it is larger than 256 MiB; use Import instead"},
    };
#ifndef _WIN32
    // A name that is not UTF-8 (a Linux name is any bytes) still reaches the page as a name it
    // can show.
    const fs::path odd = dir.path() / std::string("caf\xe9.txt");
    testing::write_file(odd, "odd");
    cases.push_back({odd, "caf\xef\xbf\xbd.txt", "odd", ""});
#endif
    std::vector<fs::path> files;
    for (const auto& c : cases) files.push_back(c.file);
    const Json answer = read_dropped_files(files);
    ASSERT_EQ(answer.at("files").size(), cases.size()) << answer.dump();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Json& entry = answer.at("files")[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry.at("name"), c.name);
        if (c.error.empty()) {
            EXPECT_FALSE(entry.contains("error")) << entry.dump();
            EXPECT_EQ(base64_decode(entry.at("data").get<std::string>()), c.data);
        } else {
            EXPECT_FALSE(entry.contains("data"));
            EXPECT_EQ(entry.at("error").get<std::string>().rfind(c.error, 0), 0u) << entry.dump();
        }
    }
    // The answer crosses the bridge as JSON text.
    EXPECT_NO_THROW((void)answer.dump());
}

TEST(DroppedFiles, TheOperationHandsEachDropOverOnceAndTheLatestDropWins) {
    const testing::TempDir dir("parchway-dropped");
    testing::write_file(dir.path() / "a.txt", "first");
    testing::write_file(dir.path() / "b.txt", "second");
    auto dropped = std::make_shared<DroppedFiles>();
    const BridgeTable table =
        with_dropped_files({{"ping", [](const Json&) { return Json{}; }}}, dropped);
    ASSERT_TRUE(table.contains("ping"));
    const auto& take = table.at("dropped_files");

    EXPECT_EQ(take(Json::array()), (Json{{"files", Json::array()}})) << "nothing dropped yet";
    dropped->dropped({dir.path() / "a.txt"});
    dropped->dropped({dir.path() / "b.txt"});
    const Json answer = take(Json::array());
    ASSERT_EQ(answer.at("files").size(), 1u) << answer.dump();
    EXPECT_EQ(answer.at("files")[0].at("name"), "b.txt");
    EXPECT_EQ(take(Json::array()), (Json{{"files", Json::array()}})) << "taken once";
}

}  // namespace
}  // namespace parchway
