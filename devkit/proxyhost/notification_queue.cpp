#include "notification_queue.h"

namespace proxyhost {

void notification_queue::post(notification item) {
    {
        const std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
}

std::vector<notification> notification_queue::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
}

std::vector<notification>
notification_queue::take_when_ready(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [this] { return !items_.empty(); });
    return std::exchange(items_, {});
}

} // namespace proxyhost
