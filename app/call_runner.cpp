#include "app/call_runner.hpp"

#include <algorithm>
#include <utility>

namespace parchway {
namespace {

// Threads made without waiting to see whether the others are held up; a handful keeps a burst of
// quick calls moving while a few calls wait on the network.
constexpr std::size_t EAGER_THREADS = 4;
// A queue this long is near the limit, where the page is refused: each call beyond it gets a
// thread at once, for the burst to get more of the cores' time than the few threads win it.
constexpr std::size_t LONG_QUEUE = 24;

}  // namespace

CallRunner::CallRunner(std::size_t limit, std::size_t warm)
    : limit_(limit), eager_(std::min(limit, std::max(warm, EAGER_THREADS))) {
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
    watched_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    for (auto& thread : threads_) thread.join();
}

void CallRunner::add_thread() {
    threads_.emplace_back([this] { serve(); });
}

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
        if (running_ == 0) ended_.notify_all();
    }
}

// While calls are queued, looks every STALL whether any was taken since; when none was, every
// thread is held up, and each queued call gets a thread of its own (within the limit).
void CallRunner::watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
        watched_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        watching_ = true;
        const std::size_t seen = taken_;
        watched_.wait_for(lock, STALL, [this] { return stopping_; });
        watching_ = false;
        if (stopping_) return;
        if (queue_.empty() || taken_ != seen) continue;
        for (std::size_t i = idle_; i < queue_.size() && threads_.size() < limit_; ++i)
            add_thread();
        queued_.notify_all();
    }
}

bool CallRunner::start(std::function<void()> work) {
    bool wake_watcher = false;
    {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) return false;
        ++running_;
        queue_.push_back(std::move(work));
        if (queue_.size() > idle_) {
            if (threads_.size() < eager_ ||
                (queue_.size() > LONG_QUEUE && threads_.size() < limit_)) {
                add_thread();
            } else if (threads_.size() < limit_) {
                if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
                wake_watcher = !watching_;
            }
        }
    }
    queued_.notify_one();
    if (wake_watcher) watched_.notify_one();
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
