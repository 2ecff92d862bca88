#pragma once
// A gate that test threads wait at until the test opens it. The wait is bounded, so that a fault
// fails the test instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace parchway::testing {

class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // False when the gate stayed shut for the whole bound.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace parchway::testing
