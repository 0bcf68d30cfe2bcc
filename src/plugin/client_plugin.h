#pragma once

// What the application and the core plug-in share: the counted binding, the
// ownership of the client, the interface lookup, and forwarding of the
// operations both interfaces have. Traits (plugin_traits.h) name the
// differences.
//
// Between the first Init and the last UnInit the plug-in owns one client and
// forwards every operation to it unchanged. Init and UnInit are serialised
// by init_mutex, which is recursive: the failure path of Init calls UnInit.
// Operations while no client is held return 6 (false for registrations),
// except that a null pointer argument is refused with 87 first, in every
// state, as the client itself refuses it.

#include "client/observable.h"
#include "client/proxy_client.h"
#include "infra/library_frame.h"
#include "infra/log_dll.h"
#include "infra/logger_stream.h"
#include "infra/recursive_mutex.h"
#include "infra/thread_annotations.h"
#include "infra/trace_scope.h"
#include "plugin/plugin_views.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace proxy_korvex {

template <typename Traits>
class client_plugin : public dalo::observable<typename Traits::observer*, typename Traits::views> {
public:
    using view = typename Traits::view;
    using observer_type = typename Traits::observer;
    using client_type = typename Traits::client;

    client_plugin() { log_handle.take(); }

    ~client_plugin() override {
        // The client keeps its own reference to the logging library while
        // it goes.
        log_handle.drop();
        client.reset();
        let_go_stopped();
    }

    // The own identifier first; the base identifiers give the IServPlugin
    // view; anything else null.
    void* GetInterface(const GUID* iid) override {
        if (iid != nullptr && dalo::same_iid(*iid, Traits::iid))
            return static_cast<view*>(this);
        return dalo::framework::servplugin<1>::GetInterface(iid);
    }

    std::uint32_t Init(IPluginHost* new_host) override {
        // Its failure path calls UnInit under init_mutex.
        const infra::library_frame frame;
        logging::trace_scope scope(name<L"Init">());
        const infra::recursive_mutex::guard guard(init_mutex);
        // Counts calls: only the first binds. After a first Init that failed
        // (no client, count still raised) the answer stays a failure rather
        // than a success without a client.
        if (init_count++ != 0)
            return repeated_init(scope);

        const std::uint32_t bound = dalo::framework::servplugin<1>::Init(new_host);
        if (bound != error_success) {
            logging::logger_stream(scope.name()) << L"base_class::Init err=" << bound;
            binding_failed = true;
            return bound;
        }
        // Allocation failure takes the defined "no client" path; a failure
        // inside the client's construction still raises.
        client.reset(new (std::nothrow) client_type());
        if (client == nullptr) {
            logging::logger_stream(scope.name()) << L"Failed to create client";
            UnInit();
            return error_invalid_handle;
        }
        return error_success;
    }

    void UnInit() override {
        // The client goes when this frame ends (or the thread's outermost
        // one), after init_mutex has been given back: its end may wait for
        // deliveries whose observers call Init or UnInit.
        const infra::library_frame frame;
        logging::trace_scope scope(name<L"UnInit">());
        const infra::recursive_mutex::guard guard(init_mutex);
        const std::int32_t before = init_count;
        // An unmatched UnInit must not drive the count below 0, or the next
        // first Init would skip creating the client.
        if (init_count > 0)
            --init_count;
        if (before > 1)
            return;
        binding_failed = false;
        give_up_client();
        this->UnbindHost();
    }

    bool add_observer(observer_type* observer, std::uintptr_t cookie) override {
        return client != nullptr && client->add_observer(observer, cookie);
    }
    bool rem_observer(observer_type* observer, std::uintptr_t cookie) override {
        return client != nullptr && client->rem_observer(observer, cookie);
    }
    std::uint32_t initialize_communication(const char* channel_name) override {
        return forward_checked<L"initialize_communication">(
            [&] { return channel_name != nullptr; },
            [&](client_type& c) { return c.initialize_communication(channel_name); });
    }
    std::uint32_t uninitialize_communication() override {
        return forward([](client_type& c) { return c.uninitialize_communication(); });
    }
    std::uint32_t get_enabled_state(bool* enabled) override {
        return forward_checked<L"get_enabled_state">(
            [&] { return enabled != nullptr; },
            [&](client_type& c) { return c.get_enabled_state(enabled); });
    }
    std::uint32_t get_proxy_type(std::int32_t* type) override {
        return forward_checked<L"get_proxy_type">(
            [&] { return type != nullptr; },
            [&](client_type& c) { return c.get_proxy_type(type); });
    }

protected:
    template <fixed_wstring Name>
    static constexpr const wchar_t* name() noexcept {
        return qualified<Traits, Name>();
    }

    template <typename Call>
    std::uint32_t forward(Call&& call) {
        return client != nullptr ? call(*client) : error_invalid_handle;
    }

    // forward for an operation whose pointer argument may be refused: with
    // a client, the client checks it; without one, an argument that is not
    // `acceptable` still gives 87 and its failure line (under this
    // operation's name, as there is no scope), and only a good one gives 6.
    // The check runs only without a client: with one, the client makes it,
    // and a record's texts are not scanned twice.
    template <fixed_wstring Name, typename Acceptable, typename Call>
    std::uint32_t forward_checked(Acceptable&& acceptable, Call&& call) {
        if (client != nullptr)
            return call(*client);
        if (acceptable())
            return error_invalid_handle;
        logging::write_line(logging::log_level_failure, name<Name>(), L"Invalid parameter");
        return error_invalid_parameter;
    }

private:
    // An Init that only counts: 0, unless the first Init failed, whose
    // failure then stands rather than a success without a client. An Init
    // nested in the first one (a host object's call made while it binds)
    // finds no client yet and nothing failed: it only counts too.
    std::uint32_t repeated_init(const logging::trace_scope& scope) PK_REQUIRES(init_mutex) {
        if (!binding_failed)
            return error_success;
        logging::logger_stream(scope.name()) << L"Init failed earlier";
        return error_invalid_parameter;
    }

    // The last UnInit. From a thread of the host, the client goes when this
    // call's outermost frame ends, which waits for its callbacks still
    // running on other threads, and so do clients given up from callbacks
    // before. From inside a callback nothing may wait: the client is only
    // stopped, and kept until a tear-down on a thread of the host (or the
    // plug-in's end) lets it go, so that the host's last UnInit or
    // DaloDestroyObject still waits for its last callbacks.
    void give_up_client() PK_REQUIRES(init_mutex) {
        client_type* given_up = client.release();
        if (given_up == nullptr)
            return;
        if (infra::library_frame::outermost_is_delivery()) {
            client_type::stop(given_up);
            given_up->stopped_next = stopped;
            stopped = given_up;
            return;
        }
        client_type::destroy(given_up);
        let_go_stopped();
    }

    void let_go_stopped() PK_NO_THREAD_SAFETY_ANALYSIS {
        while (stopped != nullptr)
            client_type::let_go(std::exchange(stopped, stopped->stopped_next));
    }

    // The client may be given up from inside one of its own callbacks (an
    // observer calling the last UnInit or DaloDestroyObject): it goes once
    // the thread has left the library (proxy_client::destroy).
    struct client_deleter {
        void operator()(client_type* retired) const noexcept { client_type::destroy(retired); }
    };

    std::unique_ptr<client_type, client_deleter> client;
    // Clients stopped from inside a callback, not yet let go.
    decltype(client_type::stopped_next) stopped PK_GUARDED_BY(init_mutex) = nullptr;
    std::int32_t init_count PK_GUARDED_BY(init_mutex) = 0;
    // The first Init's binding of the host failed; cleared when the count
    // is back at 0.
    bool binding_failed PK_GUARDED_BY(init_mutex) = false;
    infra::recursive_mutex init_mutex;
    logging::CLogDLLRef log_handle;
};

} // namespace proxy_korvex
