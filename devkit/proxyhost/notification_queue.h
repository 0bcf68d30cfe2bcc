#pragma once

// Notifications that the plug-ins' observers received, handed from the bus's
// delivery threads to the host's main thread, which prints them.
//
// Observers run on a bus thread with the client's observer lock held, so
// they only format and queue; printing happens on the main thread after a
// flush of the bus or while watching.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace proxyhost {

struct notification {
    std::string plugin; // "app" or "core"
    std::string name;   // the observer operation, e.g. "proxy_type_changed"
    std::string values; // the arguments as text; never a password
};

class notification_queue {
public:
    void post(notification item);

    // Everything queued so far, oldest first; the queue is left empty.
    [[nodiscard]] std::vector<notification> take();

    // Waits until something is queued or `deadline` passes, then takes.
    [[nodiscard]] std::vector<notification>
    take_when_ready(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<notification> items_;
};

} // namespace proxyhost
