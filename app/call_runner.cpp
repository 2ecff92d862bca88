#include "app/call_runner.hpp"

#include <utility>

namespace parchway {

CallRunner::CallRunner(std::size_t limit) : limit_(limit) {}

CallRunner::~CallRunner() { wait_all(); }

void CallRunner::reap_locked(std::vector<std::thread>& out) {
    for (const auto id : finished_) {
        const auto it = threads_.find(id);
        if (it == threads_.end()) continue;
        out.push_back(std::move(it->second));
        threads_.erase(it);
    }
    finished_.clear();
}

bool CallRunner::start(std::function<void()> work) {
    std::vector<std::thread> done;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        reap_locked(done);
        if (threads_.size() < limit_) {
            const auto id = next_id_++;
            // The thread reports its end under the lock, and its entry is in the map before the
            // lock is released, so the report always finds it.
            threads_.emplace(id, std::thread([this, id, work = std::move(work)] {
                work();
                std::lock_guard end_lock(mutex_);
                finished_.push_back(id);
                ended_.notify_all();
            }));
            started = true;
        }
    }
    // Finished threads are past their last use of this object; joining them is quick.
    for (auto& thread : done) thread.join();
    return started;
}

void CallRunner::wait_all() {
    std::vector<std::thread> done;
    {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return finished_.size() == threads_.size(); });
        reap_locked(done);
    }
    for (auto& thread : done) thread.join();
}

std::size_t CallRunner::running() const {
    std::lock_guard lock(mutex_);
    return threads_.size() - finished_.size();
}

}  // namespace parchway
