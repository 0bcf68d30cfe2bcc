#pragma once

// A thread of the host that makes the requests its observers want made, so
// that no observer makes one from inside its callback.
//
// Why an observer must not make the request itself: the library holds a
// client's observer lock across the whole fan-out of one notification, and
// a bus may deliver on the calling thread as well as on threads of its own.
// Say an app observer and a core observer each answer a notification with
// set_proxy_type. On one thread a core notification is being fanned out,
// the core client's lock held; its observer's request has the request's
// own proxy_type_changed delivered inline, to the app client, whose lock
// that thread now waits for. At the same time, on a bus thread, an app
// notification is being fanned out with the app client's lock held, and
// its observer's request waits, the same way, for the core client's lock.
// Neither fan-out ever ends. Observers of one plug-in only, or a bus that
// never delivers on the calling thread, do not close this cycle, but a
// host cannot count on either.
//
// So an observer hands the request here and returns at once. The relay
// makes it with no observer lock held: its deliveries wait at most for
// fan-outs that are already running, and those end, since their observers
// only hand over.
//
// Requests run one at a time, in the order handed. The owner stops the
// relay once its observers are removed and before the plug-ins' tear-down
// (uninitialize_communication, UnInit): a request must never overlap those,
// nor run after them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace proxyhost {

class request_relay {
public:
    // Runs on the relay's thread. What it throws is swallowed there.
    using request = std::function<void()>;

    struct totals {
        std::uint64_t handed = 0; // taken by hand()
        std::uint64_t run = 0;    // of those, run to their end
    };

    // Starts the thread.
    request_relay();
    // Stops, as stop() does.
    ~request_relay();
    request_relay(const request_relay&) = delete;
    request_relay& operator=(const request_relay&) = delete;

    // Queues `item` and returns at once, from any thread, an observer's
    // callback included: it never waits for a request. False, keeping
    // nothing, once the relay is stopping or when the queue cannot grow.
    [[nodiscard]] bool hand(request item) noexcept;

    // Waits until the relay is idle: every request handed before the call,
    // and any handed meanwhile, has run. Returns how many ran since the
    // previous drain. Not from a callback (the relay's request may wait for
    // that callback's fan-out to end); on the relay's own thread it returns
    // 0 at once instead of waiting for itself.
    std::uint64_t drain();

    // Takes no more requests, lets those already handed run, and ends the
    // thread. Not from a callback or a request; a second call does nothing.
    void stop() noexcept;

    [[nodiscard]] totals counts() const;

private:
    void work();
    // Called and returns with the lock held; the request runs without it.
    void run_next(std::unique_lock<std::mutex>& lock);
    [[nodiscard]] bool idle() const noexcept { return queue_.empty() && !running_; }

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable now_idle_;
    std::deque<request> queue_;
    bool running_ = false;
    bool stopping_ = false;
    totals totals_;
    std::uint64_t run_at_last_drain_ = 0;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace proxyhost
