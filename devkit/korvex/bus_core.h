#pragma once

// Channels, subscriptions, the delivery threads and the service thread of
// the devkit bus.
//
// One mutex guards everything that moves between threads here: the
// channels' subscriber lists, the delivery queue, the service queue, the
// pending replies and the settings. Callbacks and the service's work run
// without it. Lock order: this mutex, then a message's own mutex, then the
// registry's and the journal's.
//
// Delivery: a message that goes over a channel is queued once per
// subscriber that has a callback, with a bus reference each. A delivery
// thread takes the oldest entry and calls the subscriber's callback at that
// moment. unsubscribe drops the subscriber's queued entries and waits for
// the deliveries to it in progress on other threads. Subscriptions are never
// freed (a disposed one only refuses further use), so a delivery that
// finishes after its subscriber left never touches freed memory.
//
// Inline delivery: the deliveries and the service work that a send, post or
// push causes are kept in lists of the calling thread instead of the shared
// queues, and that thread runs them, in the order they arose, before the
// call returns. A call made from inside such a delivery drains its own
// additions before it returns, so nesting keeps that promise too.
//
// Holding: while held, the delivery threads leave the queue alone, so a
// benchmark can queue a backlog first and have it drained all at once.
// Waiting for idleness then counts the held entries as idle (they cannot
// run), so that flush and set_delivery_threads never wait for a hold.

#include "devkit_message.h"
#include "korvex/korvex.h"
#include "korvex_control.h"
#include "proxy_service.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex_devkit {

class bus_core;
class channel_impl;

class subscription_impl final : public korvex::subscription {
public:
    subscription_impl(bus_core& core, channel_impl& owner) noexcept : core_(core), owner_(owner) {}

    korvex::channel* channel() override;
    std::int32_t set_callback(korvex::callback cb, void* context, std::int32_t flags) override;

private:
    friend class bus_core;

    bus_core& core_;
    channel_impl& owner_;
    // Guarded by the core's mutex.
    korvex::callback callback_ = nullptr;
    void* context_ = nullptr;
    bool attached_ = true;                  // in its channel's list: not unsubscribed, not cut off
    bool disposed_ = false;                 // unsubscribed
    std::vector<std::uint32_t> delivering_; // threads delivering to it right now
};

class channel_impl final : public korvex::channel {
public:
    channel_impl(bus_core& core, std::string name) : core_(core), name_(std::move(name)) {}

    std::int32_t post(korvex::message* m) override;
    std::int32_t send(korvex::message* m, korvex::message** reply, std::uint32_t timeout) override;
    korvex::subscription* subscribe() override;
    void unsubscribe(korvex::subscription* s) override;

    [[nodiscard]] const std::string& name() const noexcept { return name_; }

private:
    friend class bus_core;

    bus_core& core_;
    const std::string name_;
    std::vector<subscription_impl*> subscribers_; // guarded by the core's mutex
};

class bus_core {
public:
    [[nodiscard]] static bus_core& instance();

    // Finds or makes the channel; never null for a non-null name.
    [[nodiscard]] channel_impl* channel(const char* name);

    std::int32_t post(channel_impl& channel, korvex::message* m);
    std::int32_t send(channel_impl& channel, korvex::message* m, korvex::message** reply,
                      std::uint32_t timeout);
    subscription_impl* subscribe(channel_impl& channel);
    void unsubscribe(channel_impl& channel, korvex::subscription* s);
    std::int32_t set_callback(subscription_impl& s, korvex::callback cb, void* context);

    std::int32_t push(const char* channel, const void* message);
    // Takes over one bus reference of `message`; `call` is
    // korvex_call_set_callback, _send or _post.
    void deliver_inside(korvex_call call, const char* channel, devkit_message& message);
    // `channel` is not null: the callers refuse a null one before they
    // find or make the message.
    std::int32_t push(const char* channel, devkit_message& message);
    void flush();
    void set_delivery_threads(std::uint32_t count);
    void set_inline_delivery(bool on);
    void hold_deliveries(bool on);
    void set_timeout_unit(std::uint32_t milliseconds);
    void set_service_channel(const char* name);
    void reset();

    [[nodiscard]] std::uint32_t subscriber_count(const char* channel);
    [[nodiscard]] std::uint32_t last_request(korvex_request_info* info, korvex_property* out,
                                             std::uint32_t capacity);

private:
    struct delivery {
        subscription_impl* subscriber;
        devkit_message* message; // a bus reference
    };
    struct pending_reply {
        bool done = false;
        bool abandoned = false;
        devkit_message* reply = nullptr;
    };
    struct service_work {
        devkit_message* request;                // a bus reference
        std::shared_ptr<pending_reply> pending; // null for a post
        channel_impl* channel;
    };

    // What an inline hand-over caused, still to be run by its thread: one
    // set per send, post or push, on that call's stack (so a nested call has
    // its own), reached through a plain thread-local pointer while the call
    // runs. Touched only by that thread, with the mutex held.
    struct inline_lists {
        std::deque<delivery> deliveries;
        std::deque<service_work> service;
    };
    class [[nodiscard]] inline_call;
    [[nodiscard]] static inline_lists& this_threads_lists();

    bus_core() = default;

    void hand_to_service(channel_impl& channel, devkit_message& message, korvex_op handover,
                         std::shared_ptr<pending_reply> pending);
    void queue_for_subscribers(channel_impl& channel, devkit_message& message);
    void start_threads();
    void let_held_run();
    void delivery_loop();
    void service_loop();
    void run_delivery(std::unique_lock<std::mutex>& lock, const delivery& item);
    void run_service_work(std::unique_lock<std::mutex>& lock, const service_work& work);
    void drain_inline(std::unique_lock<std::mutex>& lock);
    void finish_work(const service_work& work, const service_output& out);
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void stop_delivery_threads(std::unique_lock<std::mutex>& lock);
    [[nodiscard]] bool serves(const channel_impl& channel) const;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable service_ready_;
    std::condition_variable reply_ready_;
    std::condition_variable progress_;

    std::map<std::string, std::unique_ptr<channel_impl>> channels_;
    std::vector<std::unique_ptr<subscription_impl>> subscriptions_; // all ever made
    std::deque<delivery> deliveries_;
    std::size_t deliveries_running_ = 0;
    std::vector<std::thread> delivery_threads_;
    std::uint32_t wanted_threads_ = 1;
    bool stopping_ = false;
    bool held_ = false;
    bool inline_ = false;

    std::deque<service_work> service_queue_;
    bool service_busy_ = false;
    bool service_started_ = false;
    std::thread service_thread_;
    std::string service_channel_ = "proxy";
    std::uint32_t timeout_unit_ms_ = 100;

    // The delivery armed for the next call of its kind on its channel.
    struct armed_delivery {
        korvex_call call = korvex_call_set_callback;
        std::string channel;
        devkit_message* message = nullptr; // a bus reference, or null
    };
    // Runs the delivery armed for `call` on `channel`, if any: to `only`, or
    // to every subscriber with a callback. Called and returns with the lock
    // held.
    void run_armed(std::unique_lock<std::mutex>& lock, korvex_call call, channel_impl& channel,
                   subscription_impl* only);
    void disarm();
    armed_delivery armed_;

    korvex_request_info last_info_{};
    std::vector<korvex_property> last_properties_;
};

} // namespace korvex_devkit
