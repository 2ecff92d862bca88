// The child-process runner the program's tests rely on: what it reports must be what the child
// did, and a child past its time must be stopped with everything it started.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway::testing {
namespace {

using namespace std::chrono_literals;

Command shell(const std::string& script) { return Command{"/bin/sh", {"-c", script}}; }

// Gone, or dead and waiting only for whoever adopted it to collect it.
bool gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

TEST(ChildProcess, ReportsWhatTheChildDid) {
    ASSERT_EQ(setenv("PARCHWAY_CHILD_GONE", "here", 1), 0);
    const TempDir folder;
    struct Case {
        const char* name;
        Command command;
        std::optional<int> exit_status;
        int signal;
        std::string out;
        std::string err;
    };
    Command environment =
        shell(R"(printf '%s|%s' "$PARCHWAY_CHILD_SET" "${PARCHWAY_CHILD_GONE-unset}")");
    environment.env = {{"PARCHWAY_CHILD_SET", "two words"}, {"PARCHWAY_CHILD_GONE", std::nullopt}};
    Command in_folder = shell("pwd -P");
    in_folder.cwd = folder.path();
    const std::vector<Case> cases = {
        {"status and both outputs apart", shell("echo out; echo err >&2; exit 3"), 3, 0, "out\n",
         "err\n"},
        {"ended by a signal", shell("echo before; kill -9 $$"), std::nullopt, SIGKILL, "before\n",
         ""},
        {"environment set and removed", environment, 0, 0, "two words|unset", ""},
        {"starts in its folder", in_folder, 0, 0,
         std::filesystem::canonical(folder.path()).string() + "\n", ""},
        {"reads nothing from standard input", shell("cat; echo end"), 0, 0, "end\n", ""},
        {"arguments pass unchanged", Command{"/bin/echo", {"it's", "a \"b\"", "$HOME"}}, 0, 0,
         "it's a \"b\" $HOME\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.command);
        EXPECT_EQ(outcome.exit_status, c.exit_status) << describe(outcome);
        EXPECT_EQ(outcome.signal, c.signal) << describe(outcome);
        EXPECT_FALSE(outcome.timed_out);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
    EXPECT_STREQ(std::getenv("PARCHWAY_CHILD_GONE"), "here")
        << "the test's own environment changed";
}

TEST(ChildProcess, PastItsTimeTheChildAndWhatItStartedAreStopped) {
    // The grandchild's process number comes first, so the test can look for it afterwards.
    Command command = shell("sleep 30 & echo $!; wait");
    command.timeout = 300ms;
    Child child(command);
    EXPECT_FALSE(child.wait_for(100ms).has_value()) << "ended while it should still run";
    const Outcome outcome = child.wait();
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.signal, SIGTERM) << describe(outcome);
    EXPECT_LT(outcome.took, 5s);
    const pid_t grandchild = std::stoi(outcome.out);
    // Stopped, but perhaps not yet gone: give it a moment.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!gone(grandchild) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone(grandchild)) << "the child's own child outlived it";
}

TEST(ChildProcess, AProgramThatIsNotThereIsAnError) {
    EXPECT_THROW(run(Command{"/no/such/program"}), std::system_error);
    EXPECT_THROW(run(Command{"parchway-no-such-program"}), std::system_error);
}

}  // namespace
}  // namespace parchway::testing
