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
    backlog_.notify_all();
    if (overseer_.joinable()) overseer_.join();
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
        ++taken_;
        lock.unlock();
        work();
        work = nullptr;  // whatever the call captured goes before the call counts as ended
        lock.lock();
        --running_;
        ended_.notify_all();
    }
}

void CallRunner::oversee() {
    std::unique_lock lock(mutex_);
    for (;;) {
        backlog_.wait(lock, [this] { return stopping_ || queue_.size() > idle_; });
        if (stopping_) return;
        const std::size_t seen = taken_;
        backlog_.wait_for(lock, STALL, [this] { return stopping_; });
        if (stopping_) return;
        if (taken_ == seen && queue_.size() > idle_ && threads_.size() < limit_) add_thread();
    }
}

bool CallRunner::start(std::function<void()> work) {
    bool backlog = false;
    {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) return false;
        ++running_;
        queue_.push_back(std::move(work));
        if (threads_.empty()) {
            add_thread();
        } else if (queue_.size() > idle_) {
            backlog = true;
            if (!overseer_.joinable()) overseer_ = std::thread([this] { oversee(); });
        }
    }
    queued_.notify_one();
    if (backlog) backlog_.notify_one();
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

std::size_t CallRunner::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace parchway
