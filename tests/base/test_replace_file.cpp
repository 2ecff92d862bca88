/*
 * Plants files of chosen names and ages beside a target, replaces the target once, and checks
 * which of them are left. A file goes only if its name has the form of the target's temporaries
 * and its age is past an hour; either condition alone keeps it.
 */
#include "base/replace_file.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What a killed start leaves beside the cache, and what must survive the next update.
TEST(ReplaceFile, RemovesOnlyTheTargetsOwnTemporariesLeftOverAnHourAgo) {
    struct Leftover {
        const char* name;
        std::chrono::minutes age;
        bool kept;
    };
    // The ages of 61 and 5 minutes lie on either side of the hour, and "parchway.html.newer"
    // shares the prefix up to "new" but lacks the dash.
    const Leftover leftovers[] = {
        {"parchway.html.new-4242-00000000deadbeef", std::chrono::minutes(120), false},
        {"parchway.html.new-17-0123456789abcdef", std::chrono::minutes(61), false},
        // Perhaps another program's, writing at this moment.
        {"parchway.html.new-4243-00000000feedface", std::chrono::minutes(5), true},
        // Not temporaries of this target.
        {"other.html.new-1-2", std::chrono::minutes(120), true},
        {"parchway.html.bak", std::chrono::minutes(120), true},
        {"parchway.html.newer", std::chrono::minutes(120), true},
    };
    TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    for (const Leftover& l : leftovers) {
        write_file(dir.path() / l.name, "half a page");
        // The time is set after the write, because writing would bring it back to the present.
        fs::last_write_time(dir.path() / l.name, now - l.age);
    }
    const fs::path target = dir.path() / "parchway.html";
    // The target does not exist yet, so this also covers a first write.
    replace_file(target, "the whole page");

    EXPECT_EQ(read_file(target), "the whole page");
    for (const Leftover& l : leftovers) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(fs::exists(dir.path() / l.name), l.kept);
    }
}

}  // namespace
}  // namespace parchway
