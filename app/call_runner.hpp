#pragma once
// Runs each bridge call on a thread other than the window loop's, so that calls overlap and a
// call that waits on the network holds up neither the window nor, for more than a moment (see
// STALL), the others.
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

    // How long queued calls may see no thread take one before threads are added for them: the
    // threads there are are then all held up (a call waiting on the network, say).
    static constexpr std::chrono::microseconds STALL{1000};

private:
    void serve();
    void watch();
    void add_thread();  // with mutex_ held

    std::size_t limit_;
    // Up to this many threads are made as soon as a call waits for one; more only by the watcher.
    std::size_t eager_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::condition_variable queued_;
    std::condition_variable watched_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;  // started and not yet ended: queued or being run
    std::size_t idle_ = 0;     // threads waiting for work
    std::size_t taken_ = 0;    // calls taken from the queue so far, for the watcher to see progress
    bool stopping_ = false;
    bool watching_ = false;  // the watcher is timing the queue, and needs no wake-up
    // Threads stay for later calls: making and joining one per call costs more than a short
    // call itself, and would be done on the window loop. There are never more than `limit`.
    // A burst of quick calls is worked through by the few threads there are: a thread per
    // waiting call measured slower, the machine's few cores then switching among dozens of them.
    std::vector<std::thread> threads_;
    std::thread watcher_;  // made with the first thread beyond `eager_`'s reach, if ever
};

}  // namespace parchway
