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
//
// Tearing down from inside a callback. An observer may end its own client:
// the plug-in's last UnInit or last DaloDestroyObject (destroy below), or the
// core client's last uninitialize_communication. On a thread that is inside
// this client's own delivery, the part that would wait for deliveries or
// free what the delivery still walks is deferred until that delivery has
// returned, and then runs on that thread with no lock of the client held:
// ending the subscription there may wait for a delivery on another thread,
// and that delivery may be waiting for observer_lock. Meanwhile the client
// stops delivering: the rest of the fan-out in progress calls nobody, and a
// delivery on another thread drops its notification once it holds
// observer_lock. A new subscription opens delivery again. The library then
// pins itself in the process, since the bus thread still runs its code after
// the observer has returned.

#include "bus/korvex.h"
#include "bus/message_ref.h"
#include "bus/proxy_protocol.h"
#include "client/client_traits.h"
#include "client/observable.h"
#include "infra/critical_section.h"
#include "infra/log_dll.h"
#include "infra/recursive_mutex.h"
#include "infra/thread_annotations.h"
#include "infra/trace_scope.h"
#include "infra/win_handle.h"

#include <proxy_korvex/proxy_set.h>
#include <proxy_korvex/result_codes.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace proxy_korvex {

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
    // Subscriptions ended earlier in the same delivery, ended after this one.
    std::unique_ptr<subscription_binding> ended_before;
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

    // The receive path; the bus calls receive_callback with this client as
    // its context. Nothing escapes it.
    static void receive_callback(korvex::message* message, void* context) noexcept;
    void on_message_received(korvex::message* message) noexcept;

    // Deletes a client that its owner gives up: at once, or, on a thread
    // inside that client's own delivery, once the delivery has returned.
    // Either way no observer of it is called after this returns.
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
    // One delivery of this client on the calling thread, from the bus's call
    // of receive_callback until it returns. It carries what an observer's
    // tear-down deferred, and runs it when the delivery is over.
    class delivery_frame {
    public:
        explicit delivery_frame(proxy_client& client) noexcept;
        ~delivery_frame();
        delivery_frame(const delivery_frame&) = delete;
        delivery_frame& operator=(const delivery_frame&) = delete;

        // The innermost delivery of `client` on the calling thread, or null.
        static delivery_frame* of(const proxy_client* client) noexcept;

        void defer_end(std::unique_ptr<proxy_korvex::subscription_binding> ended) noexcept;
        void defer_destruction(proxy_client* retired) noexcept;

    private:
        static inline thread_local delivery_frame* innermost = nullptr;

        proxy_client* client_;
        delivery_frame* outer_;
        std::unique_ptr<proxy_korvex::subscription_binding> ended_;
        std::unique_ptr<proxy_client> retired_;
    };

    // Stops every later call of an observer; called with the tear-down that
    // an observer asked for.
    void stop_deliveries() noexcept;
    // False once the subscription or the client has been ended from inside
    // a delivery; checked with observer_lock held.
    [[nodiscard]] bool delivering() const noexcept {
        return deliveries_open.load(std::memory_order_acquire);
    }
    // Ends the subscription now, or after the delivery that the calling
    // thread is inside.
    void end_subscription() noexcept PK_REQUIRES(comm_mutex);
    // A delivery's deferred unsubscribe: counted while it is outstanding, so
    // that the destructor on another thread waits until the delivery that
    // still walks this client is done with it.
    void begin_deferred_end() noexcept;
    void finish_deferred_end() noexcept;
    void wait_for_deferred_ends() noexcept;

    // The binding as a request sees it, read without comm_mutex: the host
    // must not overlap a request with uninitialize_communication or
    // destruction, and taking the lock here would make every request wait
    // for a binding in progress. The one read that the analysis is told to
    // let pass.
    [[nodiscard]] const proxy_korvex::channel_binding*
    bound_channel() const noexcept PK_NO_THREAD_SAFETY_ANALYSIS {
        return channel_binding.get();
    }

    void on_proxy_settings_changed();
    void on_proxy_type_changed(korvex::message& message);
    void on_proxy_usage_state_changed(korvex::message& message);
    void on_proxy_changed(korvex::message& message);

    // Once a tear-down from inside an observer has stopped delivery, the
    // rest of the walk calls nobody.
    template <typename Call>
    void notify_all(Call&& call) PK_REQUIRES(observer_lock) {
        this->observers().notify([this, &call](observer_type* observer) {
            if (delivering())
                call(observer);
        });
    }

    logging::CLogDLLRef log_handle;
    korvex::bus* bus PK_GUARDED_BY(comm_mutex) = nullptr;
    std::unique_ptr<proxy_korvex::channel_binding> channel_binding PK_GUARDED_BY(comm_mutex);
    std::unique_ptr<proxy_korvex::subscription_binding> subscription PK_GUARDED_BY(comm_mutex);
    winapi::critical_section observer_lock;
    std::int32_t comm_count PK_GUARDED_BY(comm_mutex) = 0;
    infra::recursive_mutex comm_mutex;
    const std::uint32_t request_timeout = protocol::request_timeout;
    // Cleared by a tear-down from inside a delivery (with observer_lock held
    // by that delivery), set again by a new subscription under comm_mutex:
    // an atomic, because initialize_communication must not take
    // observer_lock under comm_mutex, the order in which an observer that
    // calls uninitialize_communication takes them.
    std::atomic<bool> deliveries_open{true};
    // Deliveries whose deferred unsubscribe has not yet run; the event is
    // set while there are none.
    winapi::critical_section deferred_lock;
    std::int32_t deferred_ends PK_GUARDED_BY(deferred_lock) = 0;
    winapi::unique_handle no_deferred_ends;
};

// A null pointer argument is the caller's error, refused before anything
// else: true, with the failure line written, when `argument` is null.
bool refuse_null(const logging::trace_scope& scope, const void* argument);

// Writes the failure line of a reply or notification that could not be read.
void report_read_failure(const logging::trace_scope& scope, const protocol::read_result& result);

extern template class proxy_client<app_client_traits>;
extern template class proxy_client<core_client_traits>;

} // namespace proxy_korvex
