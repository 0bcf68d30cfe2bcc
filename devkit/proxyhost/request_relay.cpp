#include "request_relay.h"

#include <utility>

namespace proxyhost {

request_relay::request_relay() : thread_(&request_relay::work, this) {}

request_relay::~request_relay() {
    stop();
}

bool request_relay::hand(request item) noexcept {
    try {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                return false;
            queue_.push_back(std::move(item));
            ++totals_.handed;
        }
        work_ready_.notify_one();
        return true;
    } catch (...) {
        // The queue could not grow: the caller learns that nothing was
        // handed, and no exception reaches the library's callback.
        return false;
    }
}

std::uint64_t request_relay::drain() {
    if (std::this_thread::get_id() == thread_.get_id())
        return 0;
    std::unique_lock lock(mutex_);
    now_idle_.wait(lock, [this] { return idle(); });
    return totals_.run - std::exchange(run_at_last_drain_, totals_.run);
}

void request_relay::stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_one();
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id())
        return;
    try {
        thread_.join();
    } catch (...) {
        // join fails only for a thread that cannot be joined, checked above.
    }
}

request_relay::totals request_relay::counts() const {
    const std::lock_guard lock(mutex_);
    return totals_;
}

void request_relay::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping ends the thread only once everything handed has run.
        if (queue_.empty())
            return;
        run_next(lock);
    }
}

void request_relay::run_next(std::unique_lock<std::mutex>& lock) {
    request item = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    try {
        item();
    } catch (...) {
        // A request's failure is its own; the next one still runs.
    }
    item = nullptr; // what it captured goes before the count says it ran
    lock.lock();
    running_ = false;
    ++totals_.run;
    if (idle())
        now_idle_.notify_all();
}

} // namespace proxyhost
