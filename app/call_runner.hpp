#pragma once
// Runs each bridge call on a thread other than the window loop's, so that calls overlap and a
// call that waits on the network holds up neither the window nor the others.
#include <chrono>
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
    // Threads made so far (they stay for later calls).
    std::size_t threads() const;

    // How long queued calls may wait while no call ends before another thread is made.
    static constexpr std::chrono::milliseconds STALL{2};

private:
    void serve();
    void oversee();
    void add_thread();  // with mutex_ held

    std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::condition_variable queued_;
    std::condition_variable backlog_;  // wakes the overseer
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;  // started and not yet ended: queued or being run
    std::size_t idle_ = 0;     // threads waiting for work
    std::size_t taken_ = 0;    // calls taken from the queue so far: the overseer's sign of progress
    bool stopping_ = false;
    // Threads stay for later calls: making and joining one per call costs more than a short
    // call itself. A burst of short calls is served by the threads there are, since each is
    // soon free again; only when queued calls wait and none ends (every thread is held up, say
    // on the network) does the overseer add one. There are never more than `limit`.
    std::vector<std::thread> threads_;
    std::thread overseer_;
};

}  // namespace parchway
