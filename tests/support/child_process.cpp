/*
 * Spawns a program with its output sent to files, and turns its end into an Outcome. The Child
 * constructor builds arguments and environment and spawns; wait and wait_for both go through reap,
 * which collects the process once and fills outcome_. That field is the shared state: while it is
 * empty the process number still belongs to the child and may be signalled, and once it is set
 * nothing waits for or signals that number again.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/files.hpp"

extern char** environ;

namespace parchway::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This process's environment with the command's changes. Built before the child exists: after a
// fork in a process with threads (the fakes run some), only the simplest calls are safe.
std::vector<std::string> environment_for(const Command& command) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An entry with no '=' makes find return npos, and substr then takes the whole text as the
        // name.
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& change : command.env) changed = changed || change.first == name;
        if (!changed) out.push_back(text);
    }
    // Inherited entries with these names were left out above, so a set name replaces the old value
    // and one without a value stays removed.
    for (const auto& [name, value] : command.env)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// The pointers borrow the strings' own storage, so texts must outlive the result and stay
// unmodified; the closing null marks the end of the array for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// posix_spawn's objects must be destroyed on every path, a thrown error included.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The posix_spawn calls return their error number instead of setting errno, so it is passed in.
void check(int error, const char* what) {
    if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

Child::Child(Command command) : command_(std::move(command)) {
    // A relative path names a file from the test's folder, not from the child's.
    std::string program = command_.program.string();
    if (program.find('/') != std::string::npos)
        program = std::filesystem::absolute(program).string();
    std::vector<std::string> args{program};
    args.insert(args.end(), command_.args.begin(), command_.args.end());
    std::vector<std::string> env = environment_for(command_);
    const std::string out = (files_.path() / "out").string();
    const std::string err = (files_.path() / "err").string();

    SpawnSetup setup;
    // The child performs these actions in the order they are added: it opens its files first and
    // changes folder last.
    check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
    check(posix_spawn_file_actions_addopen(&setup.actions, 1, out.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644),
          "stdout");
    check(posix_spawn_file_actions_addopen(&setup.actions, 2, err.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644),
          "stderr");
    if (!command_.cwd.empty())
        check(posix_spawn_file_actions_addchdir_np(&setup.actions, command_.cwd.c_str()), "chdir");
    // A group of its own, so that a stop reaches what the child started too; no blocked
    // signals, and SIGPIPE as any program finds it when started from a shell.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An attribute set below takes effect only if its flag is here.
    const auto flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    check(posix_spawnattr_setflags(&setup.attributes, static_cast<short>(flags)), "spawn flags");
    // Group 0 means a new group numbered like the child, which lets kill(-pid_) reach it.
    check(posix_spawnattr_setpgroup(&setup.attributes, 0), "process group");
    check(posix_spawnattr_setsigmask(&setup.attributes, &none), "signal mask");
    check(posix_spawnattr_setsigdefault(&setup.attributes, &defaults), "signal defaults");

    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    started_ = Clock::now();
    const int error = posix_spawnp(&pid_, program.c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), envp.data());
    if (error != 0) {
        // ~Child does not run when the constructor throws; files_ is complete by then and removes
        // its folder itself.
        pid_ = -1;
        throw std::system_error(error, std::generic_category(), "cannot start " + program);
    }
}

Child::~Child() {
    if (pid_ > 0 && !outcome_) {
        kill(-pid_, SIGKILL);
        // Collects the killed child so that no zombie stays behind, before files_ removes the
        // folder.
        waitpid(pid_, nullptr, 0);
    }
}

bool Child::reap(bool block) {
    if (outcome_) return true;
    int raw = 0;
    pid_t got;
    do got = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    // With WNOHANG waitpid gives 0 while the child still runs.
    if (got != pid_) return false;
    Outcome outcome;
    outcome.took = Clock::now() - started_;
    // A script ending in "exit 3" gives exit_status 3 and signal 0; one killed by SIGKILL leaves
    // exit_status absent and signal 9.
    if (WIFEXITED(raw)) outcome.exit_status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        outcome.signal = WTERMSIG(raw);
    outcome.timed_out = timed_out_;
    outcome.out = out();
    outcome.err = err();
    outcome_ = std::move(outcome);
    return true;
}

std::optional<Outcome> Child::wait_for(std::chrono::milliseconds bound) {
    // reap comes before the clock test, so a bound of 0 still checks once.
    const auto end = Clock::now() + bound;
    while (!reap(false) && Clock::now() < end) std::this_thread::sleep_for(10ms);
    return outcome_;
}

Outcome Child::wait() {
    // Time counts from the start, not from this call: with a timeout of 300 ms and 100 ms already
    // spent, about 200 ms are left. A negative rest becomes 0.
    const auto left = started_ + command_.timeout - Clock::now();
    if (wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(left, Clock::duration{}))))
        return *outcome_;
    // Set before the signals, because reap copies it into the outcome.
    timed_out_ = true;
    kill(-pid_, SIGTERM);
    if (wait_for(5s)) return *outcome_;
    kill(-pid_, SIGKILL);
    reap(true);
    return *outcome_;
}

std::string Child::out() const { return read_file(files_.path() / "out"); }
std::string Child::err() const { return read_file(files_.path() / "err"); }

Outcome run(Command command) { return Child(std::move(command)).wait(); }

std::string describe(const Outcome& outcome) {
    std::string how = outcome.exit_status ? "exit status " + std::to_string(*outcome.exit_status)
                                          : "signal " + std::to_string(outcome.signal);
    if (outcome.timed_out) how += " after its time ran out";
    return how + "\n--- stdout\n" + outcome.out + "--- stderr\n" + outcome.err;
}

}  // namespace parchway::testing
