#include "bus_core.h"

#include "faults.h"
#include "journal.h"
#include "this_library.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace korvex_devkit {
namespace {

// The journal entry of a hand-over, completed with its result at the end.
class handover_entry {
public:
    handover_entry(const devkit_message* message, korvex_op op, const std::string& channel,
                   std::int64_t argument = 0) {
        korvex_journal_entry entry =
            make_entry(message != nullptr ? message->id() : 0, op, channel.c_str());
        entry.refs = message != nullptr ? message->references() : -1;
        entry.argument = argument;
        index_ = the_journal().record(entry);
    }

    std::int32_t finish(std::int32_t result, std::uint64_t reply = 0) {
        the_journal().update(index_, result, reply);
        return result;
    }

private:
    std::size_t index_;
};

} // namespace

namespace {

// No destructor, so nothing for the runtime to run when a thread ends.
thread_local void* current_inline_lists = nullptr;

} // namespace

// Gives a send, post or push its own lists for as long as it runs.
class bus_core::inline_call {
public:
    inline_call() noexcept : outer_(current_inline_lists) { current_inline_lists = &lists_; }
    ~inline_call() { current_inline_lists = outer_; }
    inline_call(const inline_call&) = delete;
    inline_call& operator=(const inline_call&) = delete;

private:
    void* outer_;
    inline_lists lists_;
};

korvex::channel* subscription_impl::channel() {
    the_counters().count(korvex_call_subscription_channel);
    if (the_faults().take(korvex_step_subscription_channel_null))
        return nullptr;
    return &owner_;
}

std::int32_t subscription_impl::set_callback(korvex::callback cb, void* context,
                                             std::int32_t flags) {
    the_counters().count(korvex_call_set_callback);
    korvex_journal_entry entry = make_entry(0, korvex_op_set_callback, owner_.name().c_str());
    entry.argument = flags;
    const std::size_t index = the_journal().record(entry);
    const std::int32_t result = core_.set_callback(*this, cb, context);
    the_journal().update(index, result, 0);
    return result;
}

std::int32_t channel_impl::post(korvex::message* m) {
    return core_.post(*this, m);
}

std::int32_t channel_impl::send(korvex::message* m, korvex::message** reply,
                                std::uint32_t timeout) {
    return core_.send(*this, m, reply, timeout);
}

korvex::subscription* channel_impl::subscribe() {
    return core_.subscribe(*this);
}

void channel_impl::unsubscribe(korvex::subscription* s) {
    core_.unsubscribe(*this, s);
}

bus_core& bus_core::instance() {
    // Never destroyed: its threads may run until the process ends.
    static auto* core = new bus_core();
    return *core;
}

channel_impl* bus_core::channel(const char* name) {
    if (name == nullptr)
        return nullptr;
    const std::lock_guard lock(mutex_);
    std::unique_ptr<channel_impl>& slot = channels_[name];
    if (!slot)
        slot = std::make_unique<channel_impl>(*this, name);
    return slot.get();
}

bool bus_core::serves(const channel_impl& channel) const {
    return !service_channel_.empty() && channel.name() == service_channel_;
}

std::int32_t bus_core::post(channel_impl& channel, korvex::message* m) {
    the_counters().count(korvex_call_post);
    devkit_message* message = the_registry().find_live(m);
    handover_entry entry(message, korvex_op_post, channel.name());
    if (message == nullptr)
        return entry.finish(korvex_result_invalid);
    if (!message->prepared())
        return entry.finish(korvex_result_not_prepared);
    if (const auto fault = the_faults().take(korvex_step_post_code))
        return entry.finish(fault->code);

    const inline_call call;
    std::unique_lock lock(mutex_);
    run_armed(lock, korvex_call_post, channel, nullptr);
    if (serves(channel))
        hand_to_service(channel, *message, korvex_op_post, nullptr);
    else
        queue_for_subscribers(channel, *message);
    drain_inline(lock);
    return entry.finish(0);
}

std::int32_t bus_core::send(channel_impl& channel, korvex::message* m, korvex::message** reply,
                            std::uint32_t timeout) {
    the_counters().count(korvex_call_send);
    devkit_message* message = the_registry().find_live(m);
    handover_entry entry(message, korvex_op_send, channel.name(), timeout);
    if (reply != nullptr)
        *reply = nullptr;
    if (message == nullptr || reply == nullptr)
        return entry.finish(korvex_result_invalid);
    if (!message->prepared())
        return entry.finish(korvex_result_not_prepared);
    if (const auto fault = the_faults().take(korvex_step_send_code))
        return entry.finish(fault->code);
    if (const auto fault = the_faults().take(korvex_step_send_code_with_reply)) {
        const std::optional<std::string> method = message->text("method");
        devkit_message* stored =
            make_envelope(korvex_origin_reply, method ? method->c_str() : nullptr);
        *reply = stored;
        return entry.finish(fault->code, stored->id());
    }

    auto pending = std::make_shared<pending_reply>();
    const inline_call call;
    std::unique_lock lock(mutex_);
    run_armed(lock, korvex_call_send, channel, nullptr);
    if (!serves(channel))
        return entry.finish(korvex_result_no_service);
    hand_to_service(channel, *message, korvex_op_send, pending);
    drain_inline(lock);
    const auto wait =
        std::chrono::milliseconds(static_cast<std::uint64_t>(timeout) * timeout_unit_ms_);
    if (!reply_ready_.wait_for(lock, wait, [&] { return pending->done; })) {
        pending->abandoned = true;
        return entry.finish(korvex_result_timeout);
    }
    devkit_message* answer = pending->reply;
    *reply = answer;
    return entry.finish(0, answer->id());
}

void bus_core::hand_to_service(channel_impl& channel, devkit_message& message, korvex_op handover,
                               std::shared_ptr<pending_reply> pending) {
    the_counters().count(korvex_call_service_request);
    last_properties_ = message.snapshot();
    last_info_ = korvex_request_info{};
    last_info_.message = message.id();
    last_info_.handover = handover;
    copy_name(last_info_.channel, channel.name().c_str());
    last_info_.property_count = static_cast<std::uint32_t>(last_properties_.size());

    queue_for_subscribers(channel, message);
    message.retain();
    if (inline_ && current_inline_lists != nullptr) {
        this_threads_lists().service.push_back({&message, std::move(pending), &channel});
        return;
    }
    service_queue_.push_back({&message, std::move(pending), &channel});
    if (!service_started_) {
        pin_this_library();
        service_thread_ = std::thread(&bus_core::service_loop, this);
        service_started_ = true;
    }
    service_ready_.notify_one();
}

void bus_core::queue_for_subscribers(channel_impl& channel, devkit_message& message) {
    // Held deliveries wait in the shared queue, also in inline mode: a hold
    // is let go on whatever thread, so they run on the delivery threads.
    const bool here = inline_ && !held_ && current_inline_lists != nullptr;
    bool queued = false;
    for (subscription_impl* subscriber : channel.subscribers_) {
        if (subscriber->callback_ == nullptr)
            continue;
        message.retain();
        if (here) {
            this_threads_lists().deliveries.push_back({subscriber, &message});
            continue;
        }
        deliveries_.push_back({subscriber, &message});
        queued = true;
    }
    if (!queued)
        return;
    start_threads();
    work_ready_.notify_all();
}

void bus_core::start_threads() {
    if (stopping_ || delivery_threads_.size() >= wanted_threads_)
        return;
    pin_this_library();
    while (delivery_threads_.size() < wanted_threads_)
        delivery_threads_.emplace_back(&bus_core::delivery_loop, this);
}

bus_core::inline_lists& bus_core::this_threads_lists() {
    return *static_cast<inline_lists*>(current_inline_lists);
}

void bus_core::delivery_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || (!held_ && !deliveries_.empty()); });
        if (stopping_)
            return;
        const delivery item = deliveries_.front();
        deliveries_.pop_front();
        run_delivery(lock, item);
    }
}

// Called and returns with the lock held; the callback runs without it.
void bus_core::run_delivery(std::unique_lock<std::mutex>& lock, const delivery& item) {
    subscription_impl& subscriber = *item.subscriber;
    if (!subscriber.attached_ || subscriber.callback_ == nullptr) {
        item.message->drop();
        progress_.notify_all();
        return;
    }
    const std::uint32_t self = current_thread_id();
    const korvex::callback callback = subscriber.callback_;
    void* const context = subscriber.context_;
    subscriber.delivering_.push_back(self);
    ++deliveries_running_;
    lock.unlock();
    {
        const delivery_scope scope;
        the_counters().count(korvex_call_delivery);
        try {
            callback(item.message, context);
        } catch (...) {
            // A subscriber's failure is its own; the bus carries on.
        }
    }
    item.message->drop();
    lock.lock();
    subscriber.delivering_.erase(
        std::find(subscriber.delivering_.begin(), subscriber.delivering_.end(), self));
    --deliveries_running_;
    progress_.notify_all();
}

void bus_core::service_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        service_ready_.wait(lock, [this] { return !service_queue_.empty(); });
        const service_work work = service_queue_.front();
        service_queue_.pop_front();
        run_service_work(lock, work);
    }
}

// Called and returns with the lock held; the service reads without it.
void bus_core::run_service_work(std::unique_lock<std::mutex>& lock, const service_work& work) {
    service_busy_ = true;
    lock.unlock();
    service_output out;
    if (!the_faults().take(korvex_step_service_silent))
        out = the_service().handle(*work.request, work.pending != nullptr);
    lock.lock();
    finish_work(work, out);
    service_busy_ = false;
    progress_.notify_all();
}

// Runs what this thread's inline hand-overs caused: each delivery in the
// order it arose, and the service's work after the deliveries that came
// before it, so a request reaches the subscribers before its reply does.
void bus_core::drain_inline(std::unique_lock<std::mutex>& lock) {
    inline_lists& lists = this_threads_lists();
    for (;;) {
        if (!lists.deliveries.empty()) {
            const delivery item = lists.deliveries.front();
            lists.deliveries.pop_front();
            run_delivery(lock, item);
            continue;
        }
        if (lists.service.empty())
            return;
        const service_work work = lists.service.front();
        lists.service.pop_front();
        run_service_work(lock, work);
    }
}

void bus_core::finish_work(const service_work& work, const service_output& out) {
    if (out.reply != nullptr) {
        queue_for_subscribers(*work.channel, *out.reply);
        if (work.pending->abandoned) {
            out.reply->drop();
        } else {
            work.pending->reply = out.reply;
            work.pending->done = true;
            reply_ready_.notify_all();
        }
    }
    for (devkit_message* note : out.notifications) {
        queue_for_subscribers(*work.channel, *note);
        note->drop();
    }
    work.request->drop();
}

subscription_impl* bus_core::subscribe(channel_impl& channel) {
    the_counters().count(korvex_call_subscribe);
    if (the_faults().take(korvex_step_subscribe_null))
        return nullptr;
    const std::lock_guard lock(mutex_);
    subscriptions_.push_back(std::make_unique<subscription_impl>(*this, channel));
    subscription_impl* made = subscriptions_.back().get();
    channel.subscribers_.push_back(made);
    return made;
}

std::int32_t bus_core::set_callback(subscription_impl& s, korvex::callback cb, void* context) {
    // Both before mutex_, as every fault is taken; a refusal leaves the
    // other fault for the next call.
    const auto refused = the_faults().take(korvex_step_set_callback_refused);
    const auto fault = refused ? std::nullopt : the_faults().take(korvex_step_set_callback_code);
    std::unique_lock lock(mutex_);
    if (s.disposed_) {
        the_counters().misuse();
        return korvex_result_invalid;
    }
    if (refused)
        return refused->code;
    s.callback_ = cb;
    s.context_ = context;
    if (cb != nullptr)
        run_armed(lock, korvex_call_set_callback, s.owner_, &s);
    return fault ? fault->code : 0;
}

void bus_core::deliver_inside(korvex_call call, const char* channel_name, devkit_message& message) {
    const std::lock_guard lock(mutex_);
    disarm();
    armed_.call = call;
    armed_.channel = channel_name;
    armed_.message = &message;
}

void bus_core::disarm() {
    if (armed_.message != nullptr)
        std::exchange(armed_.message, nullptr)->drop();
}

void bus_core::run_armed(std::unique_lock<std::mutex>& lock, korvex_call call,
                         channel_impl& channel, subscription_impl* only) {
    if (armed_.message == nullptr || armed_.call != call || armed_.channel != channel.name())
        return;
    devkit_message* const message = std::exchange(armed_.message, nullptr);
    std::vector<subscription_impl*> targets;
    if (only != nullptr)
        targets.push_back(only);
    else
        targets = channel.subscribers_;
    // One bus reference per delivery, as queued ones have; run_delivery
    // drops each.
    for (subscription_impl* target : targets) {
        if (target->callback_ == nullptr)
            continue;
        message->retain();
        run_delivery(lock, {target, message});
    }
    message->drop();
}

void bus_core::unsubscribe(channel_impl& channel, korvex::subscription* s) {
    the_counters().count(korvex_call_unsubscribe);
    std::unique_lock lock(mutex_);
    const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                    [s](const auto& made) { return made.get() == s; });
    if (found == subscriptions_.end() || &(*found)->owner_ != &channel || (*found)->disposed_) {
        the_counters().misuse();
        return;
    }
    subscription_impl* subscriber = found->get();
    subscriber->disposed_ = true;
    subscriber->attached_ = false;
    subscriber->callback_ = nullptr;
    std::erase(channel.subscribers_, subscriber);
    std::erase_if(deliveries_, [subscriber](const delivery& item) {
        if (item.subscriber != subscriber)
            return false;
        item.message->drop();
        return true;
    });
    progress_.notify_all();
    // A delivery on this very thread is the caller's own stack: waiting for
    // it would wait for ever.
    const std::uint32_t self = current_thread_id();
    const auto only_own = [&] {
        return std::all_of(subscriber->delivering_.begin(), subscriber->delivering_.end(),
                           [self](std::uint32_t thread) { return thread == self; });
    };
    if (only_own())
        return;
    the_counters().count(korvex_call_unsubscribe_wait);
    progress_.wait(lock, only_own);
}

std::int32_t bus_core::push(const char* channel_name, const void* m) {
    if (channel_name == nullptr || m == nullptr)
        return korvex_result_invalid;
    devkit_message* message = the_registry().find_live(m);
    if (message == nullptr)
        return korvex_result_invalid;
    return push(channel_name, *message);
}

std::int32_t bus_core::push(const char* channel_name, devkit_message& message) {
    channel_impl* target = channel(channel_name);
    const inline_call call;
    std::unique_lock lock(mutex_);
    queue_for_subscribers(*target, message);
    drain_inline(lock);
    return 0;
}

void bus_core::wait_idle(std::unique_lock<std::mutex>& lock) {
    progress_.wait(lock, [this] {
        return (deliveries_.empty() || held_) && deliveries_running_ == 0 &&
               service_queue_.empty() && !service_busy_;
    });
}

void bus_core::flush() {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
}

void bus_core::stop_delivery_threads(std::unique_lock<std::mutex>& lock) {
    stopping_ = true;
    work_ready_.notify_all();
    std::vector<std::thread> stopped = std::move(delivery_threads_);
    delivery_threads_.clear();
    lock.unlock();
    for (std::thread& thread : stopped)
        thread.join();
    lock.lock();
    stopping_ = false;
    if (!deliveries_.empty())
        start_threads();
}

void bus_core::set_delivery_threads(std::uint32_t count) {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
    wanted_threads_ = std::max<std::uint32_t>(count, 1);
    stop_delivery_threads(lock);
}

void bus_core::set_inline_delivery(bool on) {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
    inline_ = on;
}

void bus_core::hold_deliveries(bool on) {
    const std::lock_guard lock(mutex_);
    if (on)
        held_ = true;
    else
        let_held_run();
    // A flush that waited for entries now held may return.
    progress_.notify_all();
}

void bus_core::let_held_run() {
    held_ = false;
    if (deliveries_.empty())
        return;
    start_threads();
    work_ready_.notify_all();
}

void bus_core::set_timeout_unit(std::uint32_t milliseconds) {
    const std::lock_guard lock(mutex_);
    timeout_unit_ms_ = milliseconds;
}

void bus_core::set_service_channel(const char* name) {
    const std::lock_guard lock(mutex_);
    service_channel_ = name != nullptr ? name : "";
}

void bus_core::reset() {
    std::unique_lock lock(mutex_);
    // The held entries run first, as every queued delivery does before a
    // reset.
    let_held_run();
    wait_idle(lock);
    wanted_threads_ = 1;
    inline_ = false;
    stop_delivery_threads(lock);
    for (const auto& subscriber : subscriptions_)
        subscriber->attached_ = false;
    for (const auto& [name, made] : channels_)
        made->subscribers_.clear();
    service_channel_ = "proxy";
    timeout_unit_ms_ = 100;
    disarm();
    last_info_ = korvex_request_info{};
    last_properties_.clear();
}

std::uint32_t bus_core::subscriber_count(const char* channel_name) {
    if (channel_name == nullptr)
        return 0;
    const std::lock_guard lock(mutex_);
    const auto found = channels_.find(channel_name);
    if (found == channels_.end())
        return 0;
    return static_cast<std::uint32_t>(found->second->subscribers_.size());
}

std::uint32_t bus_core::last_request(korvex_request_info* info, korvex_property* out,
                                     std::uint32_t capacity) {
    const std::lock_guard lock(mutex_);
    if (info != nullptr)
        *info = last_info_;
    if (out != nullptr) {
        const std::size_t count = std::min<std::size_t>(capacity, last_properties_.size());
        std::copy_n(last_properties_.begin(), count, out);
    }
    return static_cast<std::uint32_t>(last_properties_.size());
}

} // namespace korvex_devkit
