#pragma once

// One client of the proxy service: binds to the service's bus channel,
// subscribes to its notifications, makes requests, and fans notifications
// out to the registered observers. client_app and client_core are this
// template with their traits (proxy_client_traits.h).
//
// The template's files: this header declares it; proxy_client.cpp defines
// the binding, registration and fan-out operations and instantiates both
// clients; proxy_client_receive_impl.h (the receive path) and
// proxy_client_requests_impl.h (the steps every request shares) hold the
// other member definitions, for the clients' own sources only.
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
//
// Tearing down from inside a callback. An observer may end its own client,
// or any other: the plug-in's last UnInit or last DaloDestroyObject (destroy
// below), or the core client's last uninitialize_communication, also when
// the delivery is nested in another one of the same client, or runs inside
// one of the library's own calls into the bus. Every such call of the
// library (a delivery, a request, initialize_communication) is a
// library_frame, and what a tear-down has to free or wait for runs when the
// thread's outermost frame ends, after every lock of the library has been
// given back (library_frame.h). The subscription stops at once, per
// subscription: none of its deliveries reaches an observer any more, on any
// thread, while a new binding delivers normally (subscription_binding.h).
//
// The client is counted: one reference for its owner (the plug-in), one for
// each subscription record that may still be delivered. The last one deletes
// it, on whichever thread lets go last. Nobody waits for another thread to
// let go; only a tear-down that the host calls in (not from inside a
// delivery) waits, at its outermost frame's end, for the deliveries still
// running on other threads, so that none runs once that call has returned.
// A tear-down from inside a delivery pins the library in the process, since
// the bus's thread goes on running its code after the observer returned.

#include "bus/message_ref.h"
#include "bus/proxy_protocol.h"
#include "client/observable.h"
#include "client/proxy_client_traits.h"
#include "client/subscription_binding.h"
#include "infra/critical_section.h"
#include "infra/library_frame.h"
#include "infra/log_dll.h"
#include "infra/recursive_mutex.h"
#include "infra/thread_annotations.h"
#include "infra/trace_scope.h"
#include "korvex/korvex.h"

#include <proxy_korvex/proxy_set.h>
#include <proxy_korvex/result_codes.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace proxy_korvex {

namespace details {
struct integer_notification; // proxy_client_receive_impl.h
} // namespace details

// The bus and the channel of a binding; both borrowed.
struct channel_binding {
    korvex::bus* bus;
    korvex::channel* channel;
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

    // Fan-out: every registered observer, in registration order. Under
    // observer_lock, which keeps one notification's fan-out of this client
    // from overlapping another's.
    std::uint32_t NotifyObservers_ProxySettingsChanged() PK_REQUIRES(observer_lock);
    std::uint32_t NotifyObservers_ProxyTypeChanged(std::int32_t type) PK_REQUIRES(observer_lock);
    std::uint32_t NotifyObservers_ProxyUsageStateChanged(std::int32_t state)
        PK_REQUIRES(observer_lock);
    std::uint32_t NotifyObservers_ProxyChanged(std::int32_t type, const proxy_set* set)
        PK_REQUIRES(observer_lock);
    // The lock the fan-out needs, for a caller outside the receive path (the
    // client benchmark calls a fan-out directly).
    [[nodiscard]] winapi::critical_section& fan_out_lock() noexcept
        PK_RETURN_CAPABILITY(observer_lock) {
        return observer_lock;
    }

    // The receive path; the bus calls receive_callback with the
    // subscription's record as its context. Nothing escapes it.
    static void receive_callback(korvex::message* message, void* context) noexcept;
    void on_message_received(korvex::message* message, const subscription_binding& from) noexcept;

    // The owner gives the client up: its subscription stops delivering now,
    // and the client goes once the thread's outermost library frame has
    // ended and no delivery of it runs any more (see above). No observer of
    // it is called once this has returned, except one already running on
    // another thread, which a call from the host waits for.
    static void destroy(proxy_client* client) noexcept;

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
    // The record of a new subscription, counted from now on; one more
    // reference on this client while it lives.
    [[nodiscard]] subscription_binding*
    adopt(std::unique_ptr<subscription_binding, unadopted_record_deleter> record) noexcept;
    // The owner's reference, or a record's, given up; the last deletes.
    static void release_reference(void* client) noexcept;
    static void run_release(infra::deferred_work& work) noexcept;
    // Ends the current subscription, if any (subscription_binding::end).
    void end_subscription() noexcept PK_REQUIRES(comm_mutex);

    // The binding as a request sees it, read without comm_mutex: the host
    // must not overlap a request with uninitialize_communication or
    // destruction, and taking the lock here would make every request wait
    // for a binding in progress. The one read that the analysis is told to
    // let pass.
    [[nodiscard]] const proxy_korvex::channel_binding*
    bound_channel() const noexcept PK_NO_THREAD_SAFETY_ANALYSIS {
        return channel_binding.get();
    }

    void on_proxy_settings_changed(const subscription_binding& from);
    void on_proxy_type_changed(korvex::message& message, const subscription_binding& from);
    void on_proxy_usage_state_changed(korvex::message& message, const subscription_binding& from);
    void on_proxy_changed(korvex::message& message, const subscription_binding& from);
    void on_integer_notification(const wchar_t* scope_name, korvex::message& message,
                                 const subscription_binding& from,
                                 const details::integer_notification& what,
                                 std::uint32_t (proxy_client::*notify)(std::int32_t));

    // Runs one fan-out (a NotifyObservers_ operation) for a delivery of
    // `from`. A nested delivery of this client on the same thread runs its
    // own fan-out inside and puts the outer one's source back.
    template <typename... Params, typename... Args>
    void fan_out(const subscription_binding& from, std::uint32_t (proxy_client::*notify)(Params...),
                 Args... args) PK_REQUIRES(observer_lock) {
        const subscription_binding* const outer = fanout_source;
        fanout_source = &from;
        try {
            (this->*notify)(args...);
        } catch (...) {
            fanout_source = outer;
            throw;
        }
        fanout_source = outer;
    }

    // Once the subscription being delivered has been ended (by an observer
    // of this walk, or on another thread), the rest of the walk calls
    // nobody. A fan-out called without a delivery calls everyone.
    template <typename Call>
    void notify_all(Call&& call) PK_REQUIRES(observer_lock) {
        this->observers().notify([this, &call](observer_type* observer) {
            if (still_delivering())
                call(observer);
        });
    }
    // Read from inside the walk of notify_all, which holds observer_lock.
    [[nodiscard]] bool still_delivering() const noexcept PK_NO_THREAD_SAFETY_ANALYSIS {
        return fanout_source == nullptr || fanout_source->open();
    }

    struct client_work : infra::deferred_work {
        proxy_client* client = nullptr;
    };

    logging::CLogDLLRef log_handle;
    korvex::bus* bus PK_GUARDED_BY(comm_mutex) = nullptr;
    std::unique_ptr<proxy_korvex::channel_binding> channel_binding PK_GUARDED_BY(comm_mutex);
    // The current subscription, while it delivers; its record counts
    // itself (subscription_binding.h), so this pointer owns nothing.
    subscription_binding* subscription PK_GUARDED_BY(comm_mutex) = nullptr;
    // Held for one notification's fan-out, about a microsecond: a delivery
    // thread that finds it taken spins for it a while rather than wait in
    // the kernel at once, which costs several microseconds a time.
    static constexpr DWORD observer_lock_spin_count = 4000;
    winapi::critical_section observer_lock{observer_lock_spin_count};
    std::int32_t comm_count PK_GUARDED_BY(comm_mutex) = 0;
    infra::recursive_mutex comm_mutex;
    const std::uint32_t request_timeout = protocol::request_timeout;
    // The subscription whose delivery is walking the observers.
    const subscription_binding* fanout_source PK_GUARDED_BY(observer_lock) = nullptr;
    // The owner's reference and one per live subscription record.
    std::atomic<std::int32_t> references{1};
    // The owner's reference, given up when the tear-down's frame ends.
    client_work releasing;
};

// A null pointer argument is the caller's error, refused before anything
// else: true, with the failure line written, when `argument` is null.
bool refuse_null(const logging::trace_scope& scope, const void* argument);

// Writes the failure line of a reply or notification that could not be read.
void report_read_failure(const logging::trace_scope& scope, const protocol::read_result& result);

extern template class proxy_client<app_client_traits>;
extern template class proxy_client<core_client_traits>;

} // namespace proxy_korvex
