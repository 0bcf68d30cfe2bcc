#pragma once

// One client of the proxy service: binds to the service's bus channel,
// subscribes to its notifications, makes requests, and fans notifications
// out to the registered observers. client_app and client_core are this
// template with their traits (client_traits.h).
//
// Threads and locks:
// - initialize_communication and uninitialize_communication are serialised
//   by comm_mutex (recursive), held across the calls into the bus.
// - Requests take no lock. They read the channel binding unlocked: the host
//   must not overlap them with uninitialize_communication or destruction.
// - Notifications arrive on the bus's threads. Each handler holds
//   observer_lock around reading the message and the whole fan-out, so one
//   client handles one notification at a time; registrations take the same
//   lock and wait for a fan-out in progress. comm_mutex is never taken on
//   that path, so ending the subscription under comm_mutex cannot deadlock
//   with a delivery.
// - Lock order: observer_lock, then the observer list's lock, then an
//   entry's lock.
// - The destructor ends the subscription before any lock goes.

#include "bus/korvex.h"
#include "bus/message_ref.h"
#include "bus/proxy_protocol.h"
#include "client/client_traits.h"
#include "client/observable.h"
#include "infra/critical_section.h"
#include "infra/log_dll.h"
#include "infra/trace_scope.h"

#include <proxy_korvex/proxy_set.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace proxy_korvex {

inline constexpr std::uint32_t error_invalid_handle = 6;
inline constexpr std::uint32_t error_invalid_parameter = 87;
inline constexpr std::uint32_t error_no_data = 232;
inline constexpr std::uint32_t error_connection_unavail = 1201;
inline constexpr std::uint32_t error_already_registered = 1242;
inline constexpr std::uint32_t error_function_failed = 1627;

// The bus and the channel of a binding; both borrowed.
struct channel_binding {
    korvex::bus* bus;
    korvex::channel* channel;
};

// A subscription to the channel; destroying the record ends it.
class subscription_binding {
public:
    subscription_binding() noexcept = default;
    ~subscription_binding();
    subscription_binding(const subscription_binding&) = delete;
    subscription_binding& operator=(const subscription_binding&) = delete;

    korvex::subscription* subscription = nullptr;
    // The channel the subscription was made on (borrowed), for a
    // subscription that no longer names its channel when it ends.
    korvex::channel* subscribed_on = nullptr;
};

template <typename Traits>
class proxy_client : public dalo::observable<typename Traits::observer*, void> {
public:
    using observer_type = typename Traits::observer;

    proxy_client();
    virtual ~proxy_client();
    proxy_client(const proxy_client&) = delete;
    proxy_client& operator=(const proxy_client&) = delete;

    bool add_observer(observer_type* observer, std::uintptr_t cookie) override;
    bool rem_observer(observer_type* observer, std::uintptr_t cookie) override;

    std::uint32_t initialize_communication(const char* channel_name);
    std::uint32_t uninitialize_communication();
    std::uint32_t get_enabled_state(bool* enabled);
    std::uint32_t get_proxy_type(std::int32_t* type);

    // Fan-out: every registered observer, in registration order.
    std::uint32_t NotifyObservers_ProxySettingsChanged();
    std::uint32_t NotifyObservers_ProxyTypeChanged(std::int32_t type);
    std::uint32_t NotifyObservers_ProxyUsageStateChanged(std::int32_t state);
    std::uint32_t NotifyObservers_ProxyChanged(std::int32_t type, const proxy_set* set);

    // The receive path; the bus calls receive_callback with this client as
    // its context. Nothing escapes it.
    static void receive_callback(korvex::message* message, void* context) noexcept;
    void on_message_received(korvex::message* message) noexcept;

protected:
    template <fixed_wstring Name>
    static constexpr const wchar_t* name() noexcept {
        return qualified<Traits, Name>();
    }

    // A new request with its envelope and one reference, or empty.
    korvex::message_ref acquire_message(const char* method);

    // What every request starts with: the bound channel and a new request.
    // When either is missing, `message` is empty and `failure` holds the
    // result, its failure line written.
    struct started_request {
        korvex::channel* channel = nullptr;
        korvex::message_ref message;
        std::uint32_t failure = 0;
    };
    started_request start_request(const logging::trace_scope& scope, const char* method);

    // "get_proxy", with a "type" property when `type` is given.
    std::uint32_t request_proxy(const logging::trace_scope& scope, const std::int32_t* type,
                                proxy_set* out);

    // A reading request: envelope, `fill` for its properties, send, then
    // `read` on the reply; failures become result codes and failure lines.
    template <typename Fill, typename Read>
    std::uint32_t send_request(const logging::trace_scope& scope, const char* method, Fill&& fill,
                               Read&& read);

    // A changing request: envelope, `fill`, post; the bus's code on failure.
    template <typename Fill>
    std::uint32_t post_request(const logging::trace_scope& scope, const char* method, Fill&& fill);

private:
    void on_proxy_settings_changed();
    void on_proxy_type_changed(korvex::message& message);
    void on_proxy_usage_state_changed(korvex::message& message);
    void on_proxy_changed(korvex::message& message);

    template <typename Call>
    void notify_all(Call&& call) {
        this->observers().notify(call);
    }

    logging::CLogDLLRef log_handle;
    korvex::bus* bus = nullptr;
    std::unique_ptr<proxy_korvex::channel_binding> channel_binding;
    std::unique_ptr<proxy_korvex::subscription_binding> subscription;
    winapi::critical_section observer_lock;
    std::int32_t comm_count = 0;
    std::recursive_mutex comm_mutex;
    const std::uint32_t request_timeout = protocol::request_timeout;
};

// A null pointer argument is the caller's error, refused before anything
// else: true, with the failure line written, when `argument` is null.
bool refuse_null(const logging::trace_scope& scope, const void* argument);

// Writes the failure line of a reply or notification that could not be read.
void report_read_failure(const logging::trace_scope& scope, const protocol::read_result& result);

extern template class proxy_client<app_client_traits>;
extern template class proxy_client<core_client_traits>;

} // namespace proxy_korvex
