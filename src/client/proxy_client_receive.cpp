// The receive path of both clients (proxy_client.h), top to bottom: from the
// bus's callback through the handler of each notification to the fan-out
// over the observers. It runs on the bus's threads and never lets anything
// escape to the bus.

#include "client/proxy_client.h"

#include "infra/scope_exit.h"
#include "infra/secure_zero.h"
#include "infra/this_thread.h"

namespace proxy_korvex {

namespace details {

// A notification that carries one integer, "type" or "state": what its
// handler reads, the highest value it may take, and its two lines.
struct integer_notification {
    const char* property;
    std::uint32_t highest;
    const wchar_t* out_of_range; // failure line, with the value read
    const wchar_t* received;     // data line, with the value
};

constexpr integer_notification proxy_type{"type", 2, L"Invalid proxy type: %d",
                                          L"Received data: type = %d"};
constexpr integer_notification proxy_usage_state{"state", 1, L"Invalid proxy usage state: %d",
                                                 L"Received data: state = %d"};

} // namespace details

// ---------------------------------------------------------------------------
// From the bus's callback to the handlers

template <typename Traits>
void proxy_client<Traits>::receive_callback(korvex::message* message, void* context) noexcept {
    if (context == nullptr || message == nullptr)
        return;
    auto& from = *static_cast<subscription_binding*>(context);
    // The hold keeps the record, and through it the client, until the
    // callback returns; what a tear-down deferred runs when the frame ends,
    // after the delivery has let go of every lock, before the hold goes.
    const subscription_binding::delivery_hold hold(from);
    const infra::library_frame frame(infra::library_frame::kind::delivery);
    // An ended subscription's delivery is refused by its handler, under
    // observer_lock, where the end cannot slip in after the check.
    static_cast<proxy_client*>(from.owner())->on_message_received(message, from);
}

template <typename Traits>
void proxy_client<Traits>::on_message_received(korvex::message* message,
                                               const subscription_binding& from) noexcept {
    constexpr const wchar_t* own_name = name<L"on_message_received">();
    const char* method = nullptr;
    try {
        const protocol::notification kind = protocol::recognise(*message, method);
        if (kind == protocol::notification::none)
            return;
        logging::write_line(logging::log_level_data, own_name, L"Message received: method = %S",
                            method);
        switch (kind) {
        case protocol::notification::proxy_settings_changed:
            on_proxy_settings_changed(from);
            break;
        case protocol::notification::proxy_type_changed:
            on_proxy_type_changed(*message, from);
            break;
        case protocol::notification::proxy_usage_state_changed:
            on_proxy_usage_state_changed(*message, from);
            break;
        case protocol::notification::proxy_changed:
            on_proxy_changed(*message, from);
            break;
        case protocol::notification::none:
            break;
        }
    } catch (...) {
        // An observer that throws, or memory running out, ends this
        // notification only; the handler's locks and scope are already
        // undone.
        logging::write_line(logging::log_level_failure, own_name, L"Notification dropped: %S",
                            method != nullptr ? method : "");
    }
}

template <typename Traits>
void proxy_client<Traits>::on_proxy_settings_changed(const subscription_binding& from) {
    logging::trace_scope scope(name<L"on_proxy_settings_changed">());
    const winapi::critical_section::guard guard(observer_lock);
    // The subscription was ended while this delivery waited for the lock (on
    // another thread, or by an outer delivery's observer): it is dropped, as
    // every handler does.
    if (!from.open())
        return;
    fan_out(&proxy_client::NotifyObservers_ProxySettingsChanged);
}

template <typename Traits>
void proxy_client<Traits>::on_proxy_type_changed(korvex::message& message,
                                                 const subscription_binding& from) {
    on_integer_notification(name<L"on_proxy_type_changed">(), message, from, details::proxy_type,
                            &proxy_client::NotifyObservers_ProxyTypeChanged);
}

template <typename Traits>
void proxy_client<Traits>::on_proxy_usage_state_changed(korvex::message& message,
                                                        const subscription_binding& from) {
    on_integer_notification(name<L"on_proxy_usage_state_changed">(), message, from,
                            details::proxy_usage_state,
                            &proxy_client::NotifyObservers_ProxyUsageStateChanged);
}

// The one handler of both integer notifications: the value is read and
// checked under observer_lock, inside the handler's scope, whose name the
// caller gives.
template <typename Traits>
void proxy_client<Traits>::on_integer_notification(
    const wchar_t* scope_name, korvex::message& message, const subscription_binding& from,
    const details::integer_notification& what,
    std::uint32_t (proxy_client::*notify)(std::int32_t)) {
    logging::trace_scope scope(scope_name);
    const winapi::critical_section::guard guard(observer_lock);
    if (!from.open())
        return;
    std::uint32_t read = 0;
    const protocol::read_result result =
        protocol::read_notification_int(message, what.property, read);
    if (!result.ok()) {
        report_read_failure(scope, result);
        return;
    }
    if (read > what.highest) {
        scope.failure(what.out_of_range, static_cast<std::int32_t>(read));
        return;
    }
    const auto value = static_cast<std::int32_t>(read);
    if constexpr (Traits::data_lines_in_handlers)
        scope.data(what.received, value);
    fan_out(notify, value);
}

template <typename Traits>
void proxy_client<Traits>::on_proxy_changed(korvex::message& message,
                                            const subscription_binding& from) {
    logging::trace_scope scope(name<L"on_proxy_changed">());
    const winapi::critical_section::guard guard(observer_lock);
    if (!from.open())
        return;
    // Built afresh for each notification; the password does not outlive it.
    proxy_set record{};
    infra::scope_exit wipe([&record] { infra::secure_zero(&record, sizeof record); });
    std::int32_t type = 0;
    const protocol::read_result result = protocol::read_proxy_changed(message, type, record);
    if (!result.ok()) {
        report_read_failure(scope, result);
        return;
    }
    if constexpr (Traits::data_lines_in_handlers)
        scope.data(L"Received data: type = %d, set.id = %d, set.port = %d, set.ipAdr = %s", type,
                   static_cast<std::int32_t>(record.id), static_cast<std::int32_t>(record.port),
                   infra::outside_text{record.ipAdr});
    fan_out(&proxy_client::NotifyObservers_ProxyChanged, type,
            static_cast<const proxy_set*>(&record));
}

// ---------------------------------------------------------------------------
// Fan-out

template <typename Traits>
template <typename... Params, typename... Args>
void proxy_client<Traits>::fan_out(std::uint32_t (proxy_client::*notify)(Params...), Args... args) {
    walk current{current_walk, false};
    enter_walk(current);
    try {
        (this->*notify)(args...);
    } catch (...) {
        leave_walk(current);
        throw;
    }
    leave_walk(current);
}

template <typename Traits>
void proxy_client<Traits>::enter_walk(walk& current) noexcept {
    current_walk = &current;
    walking_thread.store(infra::this_thread_id(), std::memory_order_release);
}

template <typename Traits>
void proxy_client<Traits>::leave_walk(const walk& current) noexcept {
    current_walk = current.outer;
    if (current.outer == nullptr)
        walking_thread.store(0, std::memory_order_release);
}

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

template <typename Traits>
template <typename Call>
void proxy_client<Traits>::notify_all(Call&& call) {
    this->observers().notify([this, &call](observer_type* observer) {
        if (!walk_stopped())
            call(observer);
    });
}

template <typename Traits>
bool proxy_client<Traits>::walk_stopped() const noexcept {
    return current_walk != nullptr && current_walk->stopped;
}

// ---------------------------------------------------------------------------
// Instantiation. The class is instantiated once, in proxy_client.cpp, which
// covers only the members defined there: each member defined here is
// instantiated here, for both clients. fan_out and notify_all are
// instantiated by their uses above.

#define PK_INSTANTIATE_RECEIVE(Traits)                                                             \
    template void proxy_client<Traits>::receive_callback(korvex::message*, void*) noexcept;        \
    template void proxy_client<Traits>::on_message_received(korvex::message*,                      \
                                                            const subscription_binding&) noexcept; \
    template void proxy_client<Traits>::on_proxy_settings_changed(const subscription_binding&);    \
    template void proxy_client<Traits>::on_proxy_type_changed(korvex::message&,                    \
                                                              const subscription_binding&);        \
    template void proxy_client<Traits>::on_proxy_usage_state_changed(korvex::message&,             \
                                                                     const subscription_binding&); \
    template void proxy_client<Traits>::on_integer_notification(                                   \
        const wchar_t*, korvex::message&, const subscription_binding&,                             \
        const details::integer_notification&, std::uint32_t (proxy_client::*)(std::int32_t));      \
    template void proxy_client<Traits>::on_proxy_changed(korvex::message&,                         \
                                                         const subscription_binding&);             \
    template void proxy_client<Traits>::enter_walk(walk&) noexcept;                                \
    template void proxy_client<Traits>::leave_walk(const walk&) noexcept;                          \
    template std::uint32_t proxy_client<Traits>::NotifyObservers_ProxySettingsChanged();           \
    template std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyTypeChanged(std::int32_t);   \
    template std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyUsageStateChanged(           \
        std::int32_t);                                                                             \
    template std::uint32_t proxy_client<Traits>::NotifyObservers_ProxyChanged(std::int32_t,        \
                                                                              const proxy_set*);   \
    template bool proxy_client<Traits>::walk_stopped() const noexcept;

PK_INSTANTIATE_RECEIVE(app_client_traits)
PK_INSTANTIATE_RECEIVE(core_client_traits)

#undef PK_INSTANTIATE_RECEIVE

} // namespace proxy_korvex
