#pragma once
// Runs each bridge call on a thread other than the window loop's, so that calls overlap and a
// call that waits on the network holds up neither the window nor the others.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parchway {

class CallRunner {
public:
    // At most `limit` calls run at once; a page that floods the bridge gets refusals, not threads.
    // `warm` threads are started at once, so that the first calls do not wait for one.
    explicit CallRunner(std::size_t limit = 64, std::size_t warm = 0);
    ~CallRunner();  // waits for the calls still running
    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;

    // Starts `work` on a thread of the runner; false (and `work` not run) when `limit` calls are
    // running. `work` must not throw.
    bool start(std::function<void()> work);

    // Blocks until every started call has ended. The operations that the calls run may reference
    // objects of the caller, so nothing that they use may go before this returns.
    void wait_all();

    std::size_t running() const;

private:
    void serve();
    void add_thread();  // with mutex_ held

    std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;  // started and not yet ended: queued or being run
    std::size_t idle_ = 0;     // threads waiting for work
    bool stopping_ = false;
    // Threads stay for later calls: making and joining one per call costs more than a short
    // call itself, and would be done on the window loop. There are never more than `limit`.
    // Making threads only when calls wait for one, rather than letting a few threads work
    // through a burst, measured faster on a busy machine: a burst gets its share of the cores.
    std::vector<std::thread> threads_;
};

}  // namespace parchway
