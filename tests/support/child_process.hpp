#pragma once
// A program started by a test as a process of its own: its arguments, its environment, the folder
// it starts in, a bound on its time, and what it wrote and how it ended. POSIX only for now: the
// tests that start the program run on Linux.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace parchway::testing {

struct Command {
    std::filesystem::path program;  // a bare name is looked up on PATH
    std::vector<std::string> args = {};
    // Changes to this process's environment; a name without a value is removed.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
    std::filesystem::path cwd = {};  // empty: this process's folder
    // Past it the child gets SIGTERM, and SIGKILL 5 s later, as `timeout -k 5` would do.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

struct Outcome {
    std::optional<int> exit_status;  // absent when a signal ended the child
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration took{};
};

// Starts at construction, with standard input from /dev/null and each output into a file, so a
// child that writes a lot never blocks on the test. The child leads a process group of its own;
// one still running when the object goes is killed with everything it started.
class Child {
public:
    explicit Child(Command command);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The outcome once the child has ended, waiting at most `bound` for that.
    std::optional<Outcome> wait_for(std::chrono::milliseconds bound);
    // Waits for the end, stopping the child when the command's timeout has passed.
    Outcome wait();
    // What the child has written so far.
    std::string out() const;
    std::string err() const;

private:
    bool reap(bool block);

    Command command_;
    TempDir files_{"parchway-child"};
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    std::optional<Outcome> outcome_;
    bool timed_out_ = false;
};

// Starts the command and waits for it within its timeout.
Outcome run(Command command);

// How an outcome reads in a failure message.
std::string describe(const Outcome& outcome);

}  // namespace parchway::testing
