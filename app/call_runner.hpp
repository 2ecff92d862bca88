#pragma once
// Runs each bridge call on a thread of its own, so that calls overlap and a call that waits on
// the network holds up neither the window nor the others.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace parchway {

class CallRunner {
public:
    // At most `limit` calls run at once; a page that floods the bridge gets refusals, not threads.
    explicit CallRunner(std::size_t limit = 64);
    ~CallRunner();  // waits for the calls still running
    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;

    // Starts `work` on a new thread; false (and `work` not run) when `limit` calls are running.
    // `work` must not throw.
    bool start(std::function<void()> work);

    // Blocks until every started call has ended. The operations that the calls run may reference
    // objects of the caller, so nothing that they use may go before this returns.
    void wait_all();

    std::size_t running() const;

private:
    void reap_locked(std::vector<std::thread>& out);

    std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::thread> threads_;
    std::vector<std::uint64_t> finished_;
};

}  // namespace parchway
