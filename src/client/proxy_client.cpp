#include "client/proxy_client.h"

#include "bus/bus_binding.h"
#include "infra/module_reference.h"
#include "infra/this_thread.h"

#include <utility>

namespace proxy_korvex {

namespace {

// A counted call after a first binding that failed: the failure stands,
// rather than a success that leaves requests without a channel.
std::uint32_t repeated_binding(const logging::trace_scope& scope, bool bound) {
    if (bound)
        return error_success;
    scope.failure(L"Binding failed earlier");
    return error_function_failed;
}

} // namespace

template <typename Traits>
proxy_client<Traits>::proxy_client() {
    releasing.client = this;
    releasing.run = &run_release;
    log_handle.take();
}

template <typename Traits>
proxy_client<Traits>::~proxy_client() {
    // Deleted by its last reference, no subscription is left. Destroyed
    // directly (an object of the client's own, not a plug-in's), it ends the
    // one it has here, before any lock goes.
    if (subscription != nullptr)
        std::exchange(subscription, nullptr)->end_at_once();
    delete channel_binding.exchange(nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Registration

template <typename Traits>
bool proxy_client<Traits>::add_observer(observer_type* observer, std::uintptr_t cookie) {
    logging::trace_scope scope(name<L"add_observer">());
    const winapi::critical_section::guard guard(observer_lock);
    return this->observers().add(observer, cookie) == 0;
}

template <typename Traits>
bool proxy_client<Traits>::rem_observer(observer_type* observer, std::uintptr_t cookie) {
    logging::trace_scope scope(name<L"rem_observer">());
    const winapi::critical_section::guard guard(observer_lock);
    return this->observers().remove(observer, cookie) == 0;
}

// ---------------------------------------------------------------------------
// Binding

template <typename Traits>
std::uint32_t proxy_client<Traits>::initialize_communication(const char* channel_name) {
    // The bus may deliver from inside subscribe and set_callback.
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"initialize_communication">());
    if (refuse_null(scope, channel_name))
        return error_invalid_parameter;
    const infra::recursive_mutex::guard guard(comm_mutex);
    // Counts calls, not successes: only the first binds, and a failed first
    // binding is undone by the matching uninitialize_communication.
    if (comm_count++ != 0)
        return repeated_binding(scope, bound_channel() != nullptr);

    bus = korvex::get_bus();
    if (bus == nullptr) {
        scope.failure(L"korvex::get_bus failed");
        return error_function_failed;
    }
    korvex::channel* channel = bus->api()->get_channel(channel_name);
    if (channel == nullptr) {
        scope.failure(L"korvex::bus::get_channel failed");
        return error_function_failed;
    }
    replace_binding(new proxy_korvex::channel_binding(bus, channel));
    if (subscription != nullptr)
        return error_already_registered;

    // The record exists before the subscription does, so that a
    // subscription is never left without an owner.
    std::unique_ptr<subscription_binding, unadopted_record_deleter> record(
        new subscription_binding(*channel, this, &release_reference));
    record->subscription = channel->subscribe();
    if (record->subscription == nullptr) {
        scope.failure(L"Failed to subscribe to channel");
        return error_connection_unavail;
    }
    // A new record delivers from its first message, whatever an earlier
    // subscription's end stopped. An observer may end it from inside
    // set_callback: the record stays until this frame ends.
    subscription_binding* const made = adopt(std::move(record));
    subscription = made;
    const std::int32_t code =
        made->subscription->set_callback(&proxy_client::receive_callback, made, 0);
    if (code == 0)
        return error_success;
    // A bus that refuses the callback may deliver nothing on this
    // subscription ever; left in place it would report success and keep
    // the client from subscribing again. Ended, the client stands as after
    // a failed subscribe: bound for requests, and the matching
    // uninitialize_communication lets a new first call try again. What the
    // bus delivered from inside set_callback has already been delivered;
    // an observer there may have ended this subscription and bound anew,
    // and the new one is not this call's to end (the frame keeps `made`
    // alive, so its address names no other record).
    scope.failure(L"korvex::subscription::set_callback failed with error code %d", code);
    if (subscription == made)
        end_subscription();
    return error_connection_unavail;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::uninitialize_communication() {
    // The subscription's end waits for this frame, outside comm_mutex.
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"uninitialize_communication">());
    const infra::recursive_mutex::guard guard(comm_mutex);
    const std::int32_t before = comm_count;
    // An unmatched call must not leave the count below 0: the next first
    // binding would then only count and report success without binding.
    if (comm_count > 0)
        --comm_count;
    if (before > 1)
        return error_success;
    if constexpr (Traits::unsubscribe_on_unbind) {
        if (subscription != nullptr)
            torn_down_here();
        end_subscription();
    }
    // After the subscription's end: its frame waits for a fan-out of it on
    // another thread, whose observers' requests may still read the binding.
    replace_binding(nullptr);
    bus = nullptr;
    return error_success;
}

template <typename Traits>
subscription_binding* proxy_client<Traits>::adopt(
    std::unique_ptr<subscription_binding, unadopted_record_deleter> record) noexcept {
    references.fetch_add(1, std::memory_order_relaxed);
    return record.release();
}

template <typename Traits>
void proxy_client<Traits>::replace_binding(proxy_korvex::channel_binding* binding) noexcept {
    if (proxy_korvex::channel_binding* old =
            channel_binding.exchange(binding, std::memory_order_acq_rel))
        infra::library_frame::defer(*old);
}

// ---------------------------------------------------------------------------
// Tear-down, in the order of its steps

template <typename Traits>
void proxy_client<Traits>::destroy(proxy_client* client) noexcept {
    if (client == nullptr)
        return;
    stop(client);
    let_go(client);
}

template <typename Traits>
void proxy_client<Traits>::stop(proxy_client* client) noexcept {
    client->torn_down_here();
    const infra::recursive_mutex::guard guard(client->comm_mutex);
    client->end_subscription();
}

template <typename Traits>
void proxy_client<Traits>::torn_down_here() noexcept {
    if (infra::library_frame::in_delivery())
        infra::module_reference::pin();
    // Only the thread that runs the walk finds its own identifier, and it
    // holds observer_lock.
    if (walking_thread.load(std::memory_order_acquire) != infra::this_thread_id())
        return;
    for (walk* w = current_walk; w != nullptr; w = w->outer)
        w->stopped = true;
}

template <typename Traits>
void proxy_client<Traits>::end_subscription() noexcept {
    if (subscription == nullptr)
        return;
    std::exchange(subscription, nullptr)->end();
}

template <typename Traits>
void proxy_client<Traits>::let_go(proxy_client* client) noexcept {
    // After the subscription's end, so that a host's call has unsubscribed
    // before it waits for the client to go.
    infra::library_frame::defer(client->releasing);
}

template <typename Traits>
void proxy_client<Traits>::run_release(infra::deferred_work& work) noexcept {
    proxy_client* self = static_cast<client_work&>(work).client;
    // Inside a delivery nobody waits: the delivery being waited for may be
    // waiting for this thread.
    if (infra::library_frame::outermost_is_delivery()) {
        release_reference(self);
        return;
    }
    self->release_and_wait();
}

template <typename Traits>
void proxy_client<Traits>::release_and_wait() noexcept {
    infra::event gone = std::move(gone_event);
    gone_signal.store(&gone, std::memory_order_relaxed);
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
        return;
    }
    // A delivery of an ended subscription still runs on another thread: the
    // last one to leave deletes the client and signals.
    gone.wait();
}

template <typename Traits>
void proxy_client<Traits>::release_reference(void* client) noexcept {
    auto* self = static_cast<proxy_client*>(client);
    if (self->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Published before the waiter gave up its reference, which the count's
    // order puts before this one.
    infra::event* const waiting = self->gone_signal.load(std::memory_order_relaxed);
    delete self;
    if (waiting != nullptr)
        waiting->set();
}

// The one explicit instantiation of each client's class. It instantiates the
// members defined above; proxy_client_requests.cpp and
// proxy_client_receive.cpp instantiate each member they define themselves.
template class proxy_client<app_client_traits>;
template class proxy_client<core_client_traits>;

} // namespace proxy_korvex
