/*
 * Checks that the self-test switch is recognised only in its exact spelling, at any position after
 * the program name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftest/command_line.hpp"

namespace {

TEST(CommandLine, OnlyTheExactSwitchRunsTheSelfTest) {
    struct Case {
        // Holds the whole argument vector, with the program name at index 0.
        std::vector<const char*> argv;
        bool selftest;
    };
    const std::vector<Case> cases = {
        {{"parchway"}, false},
        {{"parchway", "--selftest"}, true},
        {{"parchway", "a", "--selftest", "b"}, true},
        {{"parchway", "a", "b", "--selftest"}, true},
        {{"parchway", "--selftest", "--selftest"}, true},
        {{"parchway", "--selftestx"}, false},
        {{"parchway", "--SELFTEST"}, false},
        {{"parchway", "--SelfTest"}, false},
        {{"parchway", "-selftest"}, false},
        {{"parchway", "selftest"}, false},
        {{"parchway", "--selftest="}, false},
        {{"parchway", " --selftest"}, false},
        {{"parchway", ""}, false},
        // The program's own name is not an argument.
        {{"--selftest", "book.epub"}, false},
    };
    for (const auto& c : cases) {
        // Brackets make blanks and empty arguments visible in a failure, such as [parchway][
        // --selftest].
        std::string shown;
        for (const char* arg : c.argv) shown += std::string("[") + arg + "]";
        SCOPED_TRACE(shown);
        EXPECT_EQ(parchway::selftest_requested(static_cast<int>(c.argv.size()), c.argv.data()),
                  c.selftest);
    }
    // With a count of 0 there is not even a program name, and the null pointer must not be read.
    EXPECT_FALSE(parchway::selftest_requested(0, nullptr));
}

}  // namespace
