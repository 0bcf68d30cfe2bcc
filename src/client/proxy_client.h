#pragma once

// One client of the proxy service: binds to the service's bus channel,
// subscribes to its notifications, makes requests, and fans notifications
// out to the registered observers. client_app and client_core, at the end,
// are this template with their traits (below), and their own requests.
//
// The template's files: this header declares it and both clients; each
// member is defined in one source, which instantiates it for both clients:
// - proxy_client.cpp: construction, binding, registration and tear-down
//   (and the one explicit instantiation of the class);
// - proxy_client_requests.cpp: every request of both clients, from the
//   host's call down to the bus and back, top to bottom;
// - proxy_client_receive.cpp: the receive path, from the bus's callback to
//   the observers.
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
// Tearing down. The plug-in's last UnInit or last DaloDestroyObject
// (destroy below) and the core client's last uninitialize_communication end
// the client's subscription, from a thread of the host or from inside a
// callback, however nested. What the host may rely on is listed in
// <proxy_korvex/client_observer.h>; here is how it holds:
// - Every call of the library that can reach the bus or end an object is a
//   library_frame; what a tear-down frees or waits for runs when the
//   thread's outermost frame ends, after every lock of the library has been
//   given back (library_frame.h).
// - A fan-out is a walk, recorded with the thread that runs it. A tear-down
//   made on that thread, from inside the walk (an observer's call, or a
//   delivery or request nested in it), stops the walk and the walks it is
//   nested in after the current observer: once the call has returned to
//   the observer, the host may free the plug-in's other observers. A
//   tear-down on any other thread leaves a walk in progress alone.
// - An ended subscription refuses every delivery that has not started its
//   fan-out, on any thread, even after a new binding
//   (subscription_binding.h).
// - The client is counted: one reference for its owner (the plug-in), one
//   for each subscription record still alive, and a record lives while a
//   delivery of it runs. A tear-down that the host calls in (its outermost
//   frame is no delivery) waits, at that frame's end, until the last record
//   is gone and so no delivery of the client runs on any thread; a
//   tear-down from inside a delivery waits for nothing, and the last thread
//   to let go deletes the client.
// - A tear-down from inside a delivery pins the library
//   (module_reference.h): the bus's threads go on running its code after the
//   observers have returned.

#include "bus/message_ref.h"
#include "bus/proxy_protocol.h"
#include "client/observable.h"
#include "client/qualified_name.h"
#include "client/subscription_binding.h"
#include "infra/critical_section.h"
#include "infra/event.h"
#include "infra/library_frame.h"
#include "infra/log_dll.h"
#include "infra/recursive_mutex.h"
#include "infra/thread_annotations.h"
#include "infra/trace_scope.h"
#include "korvex/korvex.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/proxy_set.h>
#include <proxy_korvex/result_codes.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace proxy_korvex {

// Everything in which the application client and the core client differ.
// The rest of their behaviour is one implementation (proxy_client).

struct app_client_traits {
    using observer = client_observer_app;
    static constexpr fixed_wstring prefix = L"proxy_korvex::client_app::";
    // The subscription outlives the channel binding: it keeps delivering
    // notifications until the client is destroyed.
    static constexpr bool unsubscribe_on_unbind = false;
    // The handlers pass notifications on without data lines.
    static constexpr bool data_lines_in_handlers = false;
};

struct core_client_traits {
    using observer = client_observer_core;
    static constexpr fixed_wstring prefix = L"proxy_korvex::client_core::";
    // The last uninitialize_communication ends the subscription too, so a
    // new binding starts from scratch.
    static constexpr bool unsubscribe_on_unbind = true;
    static constexpr bool data_lines_in_handlers = true;
};

namespace details {
struct integer_notification; // proxy_client_receive.cpp
} // namespace details

// The bus and the channel of a binding; both borrowed. A record that an
// unbinding replaces is freed when that call's outermost frame ends: a
// fan-out that the call let finish on another thread may still be inside a
// request that read it.
struct channel_binding : infra::deferred_work {
    channel_binding(korvex::bus* bound_bus, korvex::channel* bound_channel) noexcept
        : infra::deferred_work{&run_retire}, bus(bound_bus), channel(bound_channel) {}

    korvex::bus* bus;
    korvex::channel* channel;

private:
    static void run_retire(infra::deferred_work& work) noexcept {
        delete static_cast<channel_binding*>(&work);
    }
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

    // The receive path; the bus calls receive_callback with the
    // subscription's record as its context. Nothing escapes it.
    static void receive_callback(korvex::message* message, void* context) noexcept;
    void on_message_received(korvex::message* message, const subscription_binding& from) noexcept;

    // The owner gives the client up: stop() and then let_go().
    static void destroy(proxy_client* client) noexcept;
    // Its subscription stops delivering now; the owner still holds its
    // reference (for an owner that gives the client up from inside a
    // callback and lets go later, from a thread of the host that can wait).
    static void stop(proxy_client* client) noexcept;
    // The owner's reference goes once the thread's outermost library frame
    // has ended; from a thread of the host, that frame waits until no
    // delivery of the client runs any more (see above).
    static void let_go(proxy_client* client) noexcept;

    // The owner's list of clients it has stopped and not yet let go.
    proxy_client* stopped_next = nullptr;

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
    // A record's reference given up; the last deletes the client and wakes
    // a host's tear-down that waits for it.
    static void release_reference(void* client) noexcept;
    // The owner's reference given up, when the tear-down's outermost frame
    // ends; from a thread of the host, once the client is gone.
    static void run_release(infra::deferred_work& work) noexcept;
    void release_and_wait() noexcept;
    // Ends the current subscription, if any (subscription_binding::end).
    void end_subscription() noexcept PK_REQUIRES(comm_mutex);
    // What a tear-down made on this thread does at once, before it ends the
    // subscription: stops the walks of this thread, and pins the library
    // when it runs inside a delivery.
    void torn_down_here() noexcept PK_NO_THREAD_SAFETY_ANALYSIS;
    // The binding from now on; the one it replaces goes when the calling
    // thread's outermost frame ends.
    void replace_binding(proxy_korvex::channel_binding* binding) noexcept PK_REQUIRES(comm_mutex);

    // The binding as a request sees it, without comm_mutex: taking the lock
    // here would make every request wait for a binding in progress.
    [[nodiscard]] const proxy_korvex::channel_binding* bound_channel() const noexcept;

    void on_proxy_settings_changed(const subscription_binding& from);
    void on_proxy_type_changed(korvex::message& message, const subscription_binding& from);
    void on_proxy_usage_state_changed(korvex::message& message, const subscription_binding& from);
    void on_proxy_changed(korvex::message& message, const subscription_binding& from);
    void on_integer_notification(const wchar_t* scope_name, korvex::message& message,
                                 const subscription_binding& from,
                                 const details::integer_notification& what,
                                 std::uint32_t (proxy_client::*notify)(std::int32_t));

    // One fan-out in progress: a NotifyObservers_ operation that a handler
    // runs under observer_lock. Walks nest only on the thread that holds the
    // lock (a delivery of this client inside an observer's request).
    struct walk {
        walk* outer;
        bool stopped;
    };

    template <typename... Params, typename... Args>
    void fan_out(std::uint32_t (proxy_client::*notify)(Params...), Args... args)
        PK_REQUIRES(observer_lock);
    void enter_walk(walk& current) noexcept PK_REQUIRES(observer_lock);
    void leave_walk(const walk& current) noexcept PK_REQUIRES(observer_lock);

    // Every registered observer, unless a tear-down made from inside this
    // walk, on this thread, has stopped it. A fan-out called without a
    // handler calls everyone.
    template <typename Call>
    void notify_all(Call&& call) PK_REQUIRES(observer_lock);
    // Read from inside the walk of notify_all, which holds observer_lock.
    [[nodiscard]] bool walk_stopped() const noexcept PK_NO_THREAD_SAFETY_ANALYSIS;

    struct client_work : infra::deferred_work {
        proxy_client* client = nullptr;
    };

    logging::CLogDLLRef log_handle;
    korvex::bus* bus PK_GUARDED_BY(comm_mutex) = nullptr;
    // Written under comm_mutex, read by requests without it.
    std::atomic<proxy_korvex::channel_binding*> channel_binding{nullptr};
    // The current subscription, while it delivers; its record counts
    // itself (subscription_binding.h), so this pointer owns nothing.
    subscription_binding* subscription PK_GUARDED_BY(comm_mutex) = nullptr;
    // Held for one notification's fan-out, about a microsecond: a delivery
    // thread that finds it taken spins for it a while rather than wait in
    // the kernel at once, which costs several microseconds a time.
    static constexpr std::uint32_t observer_lock_spin_count = 4000;
    winapi::critical_section observer_lock{observer_lock_spin_count};
    std::int32_t comm_count PK_GUARDED_BY(comm_mutex) = 0;
    infra::recursive_mutex comm_mutex;
    const std::uint32_t request_timeout = protocol::request_timeout;
    // The innermost walk in progress, and the thread that runs it (0 for
    // none): a tear-down that finds its own thread here is inside the walk
    // and holds observer_lock; no other thread can find its own.
    walk* current_walk PK_GUARDED_BY(observer_lock) = nullptr;
    std::atomic<std::uint32_t> walking_thread{0};
    // The owner's reference and one per live subscription record.
    std::atomic<std::int32_t> references{1};
    // The owner's reference, given up when the tear-down's frame ends.
    client_work releasing;
    // Signalled by the thread that deletes the client, for a host's
    // tear-down that waits for it; that tear-down takes the event over, as
    // the client may be gone when it is signalled. Made with the client, so
    // that the tear-down itself cannot fail.
    infra::event gone_event;
    std::atomic<infra::event*> gone_signal{nullptr};
};

// A null pointer argument is the caller's error, refused before anything
// else: true, with the failure line written, when `argument` is null.
bool refuse_null(const logging::trace_scope& scope, const void* argument);

// Writes the failure line of a reply or notification that could not be read.
void report_read_failure(const logging::trace_scope& scope, const protocol::read_result& result);

extern template class proxy_client<app_client_traits>;
extern template class proxy_client<core_client_traits>;

// The application-side client: reads and changes the proxy configuration.
class client_app final : public proxy_client<app_client_traits> {
public:
    std::uint32_t get_proxy(std::int32_t type, proxy_set* out);
    std::uint32_t set_enabled_state(bool enabled);
    std::uint32_t set_proxy(const proxy_set* set);
    std::uint32_t set_proxy_type(std::int32_t type);
};

// The core-side client: reads the proxy configuration and changes nothing.
// Its get_proxy sends no proxy type.
class client_core final : public proxy_client<core_client_traits> {
public:
    std::uint32_t get_proxy(proxy_set* out);
};

} // namespace proxy_korvex
