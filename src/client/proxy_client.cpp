#include "client/proxy_client.h"

#include "bus/bus_binding.h"
#include "client/notification_dispatch.h"
#include "client/proxy_client_requests.h"
#include "infra/this_module.h"
#include "infra/win_error_category.h"

#include <system_error>
#include <utility>

namespace proxy_korvex {

namespace {

// After a tear-down from inside a callback the bus's thread still runs this
// library's code once the observer has returned, and the host cannot know
// when that ends: the library stays loaded for the rest of the process.
void pin_this_module() noexcept {
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(logging::this_module()), &pinned);
}

winapi::unique_handle make_set_event() {
    winapi::unique_handle event(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
    if (!event)
        throw std::system_error(winapi::details::make_win_error(::GetLastError()), "CreateEventW");
    return event;
}

// A counted call after a first binding that failed: the failure stands,
// rather than a success that leaves requests without a channel.
std::uint32_t repeated_binding(const logging::trace_scope& scope, bool bound) {
    if (bound)
        return error_success;
    scope.failure(L"Binding failed earlier");
    return error_function_failed;
}

} // namespace

subscription_binding::~subscription_binding() {
    if (subscription == nullptr)
        return;
    // A subscription left running would deliver into a client that is gone:
    // when it no longer names its channel, end it on the one it was made on.
    korvex::channel* channel = subscription->channel();
    if (channel == nullptr)
        channel = subscribed_on;
    if (channel != nullptr)
        channel->unsubscribe(subscription);
}

bool refuse_null(const logging::trace_scope& scope, const void* argument) {
    if (argument != nullptr)
        return false;
    scope.failure(L"Invalid parameter");
    return true;
}

void report_read_failure(const logging::trace_scope& scope, const protocol::read_result& result) {
    if (result.outcome == protocol::read_result::status::too_long)
        scope.failure(L"Property too long: %S", result.property);
    else
        scope.failure(L"Property not found: %S", result.property);
}

template <typename Traits>
proxy_client<Traits>::proxy_client() : no_deferred_ends(make_set_event()) {
    log_handle.take();
}

template <typename Traits>
proxy_client<Traits>::~proxy_client() {
    // No delivery may run into a lock that is going away, nor one whose
    // unsubscribe was deferred still walk this client.
    subscription.reset();
    wait_for_deferred_ends();
    channel_binding.reset();
}

// ---------------------------------------------------------------------------
// Tear-down from inside a delivery

template <typename Traits>
proxy_client<Traits>::delivery_frame::delivery_frame(proxy_client& client) noexcept
    : client_(&client), outer_(innermost) {
    innermost = this;
}

template <typename Traits>
proxy_client<Traits>::delivery_frame::~delivery_frame() {
    innermost = outer_;
    // The delivery is over and holds no lock of the client: an unsubscribe
    // may now wait for deliveries on other threads, which may have been
    // waiting for observer_lock.
    if (ended_ != nullptr) {
        ended_.reset();
        client_->finish_deferred_end();
    }
    retired_.reset();
}

template <typename Traits>
typename proxy_client<Traits>::delivery_frame*
proxy_client<Traits>::delivery_frame::of(const proxy_client* client) noexcept {
    for (delivery_frame* frame = innermost; frame != nullptr; frame = frame->outer_)
        if (frame->client_ == client)
            return frame;
    return nullptr;
}

template <typename Traits>
void proxy_client<Traits>::delivery_frame::defer_end(
    std::unique_ptr<proxy_korvex::subscription_binding> ended) noexcept {
    if (ended_ == nullptr)
        client_->begin_deferred_end();
    ended->ended_before = std::move(ended_);
    ended_ = std::move(ended);
}

template <typename Traits>
void proxy_client<Traits>::delivery_frame::defer_destruction(proxy_client* retired) noexcept {
    retired_.reset(retired);
}

template <typename Traits>
void proxy_client<Traits>::destroy(proxy_client* client) noexcept {
    if (client == nullptr)
        return;
    delivery_frame* frame = delivery_frame::of(client);
    if (frame == nullptr) {
        delete client;
        return;
    }
    client->stop_deliveries();
    frame->defer_destruction(client);
    pin_this_module();
}

template <typename Traits>
void proxy_client<Traits>::stop_deliveries() noexcept {
    // The delivery that asks for it holds observer_lock already; taking it
    // here as well orders the change before any other delivery's check.
    const winapi::critical_section::guard guard(observer_lock);
    deliveries_open.store(false, std::memory_order_release);
}

template <typename Traits>
void proxy_client<Traits>::end_subscription() noexcept {
    if (subscription == nullptr)
        return;
    delivery_frame* frame = delivery_frame::of(this);
    if (frame == nullptr) {
        subscription.reset();
        return;
    }
    stop_deliveries();
    frame->defer_end(std::move(subscription));
    pin_this_module();
}

template <typename Traits>
void proxy_client<Traits>::begin_deferred_end() noexcept {
    const winapi::critical_section::guard guard(deferred_lock);
    if (deferred_ends++ == 0)
        ::ResetEvent(no_deferred_ends.get());
}

template <typename Traits>
void proxy_client<Traits>::finish_deferred_end() noexcept {
    // Leaving deferred_lock is the delivery's last touch of this client.
    const winapi::critical_section::guard guard(deferred_lock);
    if (--deferred_ends == 0)
        ::SetEvent(no_deferred_ends.get());
}

template <typename Traits>
void proxy_client<Traits>::wait_for_deferred_ends() noexcept {
    for (;;) {
        {
            const winapi::critical_section::guard guard(deferred_lock);
            if (deferred_ends == 0)
                return;
        }
        ::WaitForSingleObject(no_deferred_ends.get(), INFINITE);
    }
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
    logging::trace_scope scope(name<L"initialize_communication">());
    if (refuse_null(scope, channel_name))
        return error_invalid_parameter;
    const infra::recursive_mutex::guard guard(comm_mutex);
    // Counts calls, not successes: only the first binds, and a failed first
    // binding is undone by the matching uninitialize_communication.
    if (comm_count++ != 0)
        return repeated_binding(scope, channel_binding != nullptr);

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
    channel_binding.reset(new proxy_korvex::channel_binding{bus, channel});
    if (subscription != nullptr)
        return error_already_registered;

    // The record exists before the subscription does, so that a
    // subscription is never left without an owner.
    auto record = std::make_unique<proxy_korvex::subscription_binding>();
    record->subscribed_on = channel;
    record->subscription = channel->subscribe();
    if (record->subscription == nullptr) {
        scope.failure(L"Failed to subscribe to channel");
        return error_connection_unavail;
    }
    subscription = std::move(record);
    // A subscription ended from inside a delivery stopped delivery; this new
    // one delivers again from its first message.
    deliveries_open.store(true, std::memory_order_release);
    subscription->subscription->set_callback(&proxy_client::receive_callback, this, 0);
    return error_success;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::uninitialize_communication() {
    logging::trace_scope scope(name<L"uninitialize_communication">());
    const infra::recursive_mutex::guard guard(comm_mutex);
    const std::int32_t before = comm_count;
    // An unmatched call must not leave the count below 0: the next first
    // binding would then only count and report success without binding.
    if (comm_count > 0)
        --comm_count;
    if (before > 1)
        return error_success;
    if constexpr (Traits::unsubscribe_on_unbind)
        end_subscription();
    channel_binding.reset();
    bus = nullptr;
    return error_success;
}

// ---------------------------------------------------------------------------
// Requests

template <typename Traits>
korvex::message_ref proxy_client<Traits>::acquire_message(const char* method) {
    logging::trace_scope scope(name<L"acquire_message">());
    const proxy_korvex::channel_binding* binding = bound_channel();
    if (binding == nullptr) {
        scope.failure(L"Invalid channel");
        return {};
    }
    korvex::message_ref message(binding->bus->api()->create_message(0));
    if (!message) {
        scope.failure(L"Invalid message");
        return {};
    }
    protocol::set_envelope(*message, method);
    return message;
}

template <typename Traits>
typename proxy_client<Traits>::started_request
proxy_client<Traits>::start_request(const logging::trace_scope& scope, const char* method) {
    started_request request;
    const proxy_korvex::channel_binding* binding = bound_channel();
    if (binding == nullptr) {
        scope.failure(L"Invalid channel");
        request.failure = error_invalid_handle;
        return request;
    }
    request.channel = binding->channel;
    request.message = acquire_message(method);
    if (!request.message) {
        scope.failure(L"proxy_client::acquire_message [%S] failed", method);
        request.failure = error_function_failed;
    }
    return request;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::get_enabled_state(bool* enabled) {
    logging::trace_scope scope(name<L"get_enabled_state">());
    if (refuse_null(scope, enabled))
        return error_invalid_parameter;
    const std::uint32_t result = send_request(
        scope, protocol::get_enabled_state, [](korvex::message&) {},
        [enabled](korvex::message& reply) { return protocol::read_enabled(reply, *enabled); });
    if (result == error_success)
        scope.data(L"Received data: enabled = %d", *enabled ? 1 : 0);
    return result;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::get_proxy_type(std::int32_t* type) {
    logging::trace_scope scope(name<L"get_proxy_type">());
    if (refuse_null(scope, type))
        return error_invalid_parameter;
    const std::uint32_t result = send_request(
        scope, protocol::get_proxy_type, [](korvex::message&) {},
        [type](korvex::message& reply) { return protocol::read_type(reply, *type); });
    if (result == error_success)
        scope.data(L"Received data: type = %d", *type);
    return result;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::request_proxy(const logging::trace_scope& scope,
                                                  const std::int32_t* type, proxy_set* out) {
    if (refuse_null(scope, out))
        return error_invalid_parameter;
    const std::uint32_t result = send_request(
        scope, protocol::get_proxy,
        [type](korvex::message& request) {
            if (type != nullptr)
                protocol::set_type(request, *type);
        },
        [out](korvex::message& reply) { return protocol::read_proxy_record(reply, *out); });
    // The reader stored ipAdr with its NUL inside the field.
    if (result == error_success)
        scope.data(L"Received data: proxy_set.id = %d, proxy_set.port = %d, proxy_set.ipAdr = %s",
                   static_cast<std::int32_t>(out->id), static_cast<std::int32_t>(out->port),
                   out->ipAdr);
    return result;
}

// ---------------------------------------------------------------------------
// Fan-out

template <typename Traits>
std::uint32_t proxy_client<Traits>::NotifyObservers_ProxySettingsChanged() {
    logging::trace_scope scope(name<L"NotifyObservers_ProxySettingsChanged">());
    notify_all([](observer_type* observer) { observer->proxy_settings_changed(); });
    return error_success;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyTypeChanged(std::int32_t type) {
    logging::trace_scope scope(name<L"NotifyObservers_ProxyTypeChanged">());
    notify_all([type](observer_type* observer) { observer->proxy_type_changed(type); });
    return error_success;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyUsageStateChanged(std::int32_t state) {
    logging::trace_scope scope(name<L"NotifyObservers_ProxyUsageStateChanged">());
    notify_all([state](observer_type* observer) { observer->proxy_usage_state_changed(state); });
    return error_success;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyChanged(std::int32_t type,
                                                                 const proxy_set* set) {
    logging::trace_scope scope(name<L"NotifyObservers_ProxyChanged">());
    notify_all([type, set](observer_type* observer) { observer->proxy_changed(type, set); });
    return error_success;
}

// The one instantiation of each client, with the receive path of
// notification_dispatch.h.
template class proxy_client<app_client_traits>;
template class proxy_client<core_client_traits>;

} // namespace proxy_korvex
