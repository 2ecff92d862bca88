#include "app/call_runner.hpp"

#include <utility>

namespace parchway {

CallRunner::CallRunner(std::size_t limit, std::size_t warm) : limit_(limit) {
    std::lock_guard lock(mutex_);
    while (threads_.size() < warm && threads_.size() < limit_) add_thread();
}

CallRunner::~CallRunner() {
    wait_all();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void CallRunner::add_thread() { threads_.emplace_back([this] { serve(); }); }

void CallRunner::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing left to run
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        work = nullptr;  // whatever the call captured goes before the call counts as ended
        lock.lock();
        --running_;
        ended_.notify_all();
    }
}

bool CallRunner::start(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) return false;
        ++running_;
        queue_.push_back(std::move(work));
        // Busy threads plus queued calls make running_, which is within the limit, so a new
        // thread is needed only when the queue outnumbers the idle ones and keeps within it too.
        if (queue_.size() > idle_) add_thread();
    }
    queued_.notify_one();
    return true;
}

void CallRunner::wait_all() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return running_ == 0; });
}

std::size_t CallRunner::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace parchway
