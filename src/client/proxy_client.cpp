#include "client/proxy_client.h"

#include "bus/bus_binding.h"
#include "client/proxy_client_requests.h"

#include <utility>

namespace proxy_korvex {

namespace {

// A counted call after a first binding that failed: the failure stands,
// rather than a success that leaves requests without a channel.
std::uint32_t repeated_binding(const logging::trace_scope& scope, bool bound) {
    if (bound)
        return 0;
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
proxy_client<Traits>::proxy_client() {
    log_handle.take();
}

template <typename Traits>
proxy_client<Traits>::~proxy_client() {
    // No delivery may run into a lock that is going away.
    subscription.reset();
    channel_binding.reset();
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
    std::lock_guard lock(comm_mutex);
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
    subscription->subscription->set_callback(&proxy_client::receive_callback, this, 0);
    return 0;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::uninitialize_communication() {
    logging::trace_scope scope(name<L"uninitialize_communication">());
    std::lock_guard lock(comm_mutex);
    const std::int32_t before = comm_count;
    // An unmatched call must not leave the count below 0: the next first
    // binding would then only count and report success without binding.
    if (comm_count > 0)
        --comm_count;
    if (before > 1)
        return 0;
    if constexpr (Traits::unsubscribe_on_unbind)
        subscription.reset();
    channel_binding.reset();
    bus = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Requests

template <typename Traits>
korvex::message_ref proxy_client<Traits>::acquire_message(const char* method) {
    logging::trace_scope scope(name<L"acquire_message">());
    if (channel_binding == nullptr) {
        scope.failure(L"Invalid channel");
        return {};
    }
    korvex::message_ref message(channel_binding->bus->api()->create_message(0));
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
    if (channel_binding == nullptr) {
        scope.failure(L"Invalid channel");
        request.failure = error_invalid_handle;
        return request;
    }
    request.channel = channel_binding->channel;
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
    if (result == 0)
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
    if (result == 0)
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
    if (result == 0)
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
    return 0;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyTypeChanged(std::int32_t type) {
    logging::trace_scope scope(name<L"NotifyObservers_ProxyTypeChanged">());
    notify_all([type](observer_type* observer) { observer->proxy_type_changed(type); });
    return 0;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyUsageStateChanged(std::int32_t state) {
    logging::trace_scope scope(name<L"NotifyObservers_ProxyUsageStateChanged">());
    notify_all([state](observer_type* observer) { observer->proxy_usage_state_changed(state); });
    return 0;
}

template <typename Traits>
std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyChanged(std::int32_t type,
                                                                 const proxy_set* set) {
    logging::trace_scope scope(name<L"NotifyObservers_ProxyChanged">());
    notify_all([type, set](observer_type* observer) { observer->proxy_changed(type, set); });
    return 0;
}

template class proxy_client<app_client_traits>;
template class proxy_client<core_client_traits>;

} // namespace proxy_korvex
