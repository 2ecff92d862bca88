// The built program run with --selftest, as a packager would: copied away from the build tree,
// without a display and without network.
#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using parchway::testing::Command;
using parchway::testing::Outcome;
using parchway::testing::read_file_if_present;
using parchway::testing::TempDir;
using parchway::testing::write_file;

// Started as `program`, the program lives in `folder`; the cache base goes to `local`.
Outcome selftest_through(const std::filesystem::path& program, const std::filesystem::path& local) {
    return parchway::testing::run(Command{program,
                                          {"book.epub", "--selftest", "--verbose"},
                                          {{"DISPLAY", std::nullopt},
                                           {"WAYLAND_DISPLAY", std::nullopt},
                                           {"LOCALAPPDATA", local.string()}},
                                          "/",
                                          std::chrono::seconds(120)});
}

TEST(Program, SelftestWithoutNetwork) {
    TempDir folder;
    const auto bin = folder.path() / "bin-copy";
    const auto elsewhere = folder.path() / "links";
    const auto local = folder.path() / "local";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(PARCHWAY_PROGRAM, bin / "parchway");
    write_file(bin / "parchway.html", std::string(100'001, 'p'));
    std::filesystem::create_symlink(bin / "parchway", elsewhere / "parchway");

    for (const auto& program : {bin / "parchway", elsewhere / "parchway"}) {
        SCOPED_TRACE(program.string());
        std::filesystem::remove(bin / "parchway-selftest.txt");
        const Outcome exit = selftest_through(program, local);
        EXPECT_EQ(exit.exit_status, 1) << describe(exit);

        // The page beside the real executable, the speech checks failing with the client's text.
        const std::string page = (bin / "parchway.html").string();
        ASSERT_TRUE(exit.out.starts_with("[pass] bundled page is present  -> " + page + "\n" +
                                         "[pass] bundled page looks complete  -> 100001 bytes\n" +
                                         "[FAIL] voice list reached the service  -> "))
            << exit.out;
        EXPECT_NE(exit.out.find("\n[FAIL] speech came back as audio  -> "), std::string::npos)
            << exit.out;
        EXPECT_TRUE(exit.out.ends_with("\n[FAIL] word timings came back\n\nSOMETHING FAILED\n\n"))
            << exit.out;

        // The same report lies beside the executable, never beside the link.
        EXPECT_EQ(read_file_if_present(bin / "parchway-selftest.txt"),
                  exit.out.substr(0, exit.out.size() - 1));
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "parchway-selftest.txt"));
        // No page was chosen or cached.
        EXPECT_FALSE(std::filesystem::exists(local));
    }
}

// The self-test speaks as the shipped page would have the program speak: a client line in the
// page that the program would not use is named, and the built-in identity speaks instead.
TEST(Program, SelftestReadsTheShippedPagesSpeechClientLine) {
    TempDir folder;
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(PARCHWAY_PROGRAM, bin / "parchway");
    write_file(
        bin / "parchway.html",
        "<html><head><script>\nconst SPEECH_CLIENT = '1.2|not a browser';\n</script></head>" +
            std::string(100'001, 'p'));
    const Outcome exit = selftest_through(bin / "parchway", folder.path() / "local");
    EXPECT_EQ(exit.exit_status, 1) << describe(exit);
    EXPECT_NE(
        exit.err.find("speech client line of " + (bin / "parchway.html").string() + " ignored: "),
        std::string::npos)
        << describe(exit);
}

}  // namespace
