// The requests of both clients (proxy_client.h), top to bottom: what the host
// calls, the steps every request shares (the bound channel, the message and
// its envelope, the hand-over to the bus, the reply read), and how each
// failure becomes its result code and failure line.

#include "client/proxy_client.h"

namespace proxy_korvex {

// ---------------------------------------------------------------------------
// Arguments

bool refuse_null(const logging::trace_scope& scope, const void* argument) {
    if (argument != nullptr)
        return false;
    scope.failure(L"Invalid parameter");
    return true;
}

namespace {

// A record whose texts lack their NUL is the caller's error, like a null
// one: nothing may read past a field, neither the bus nor the data line.
bool refuse_record(const logging::trace_scope& scope, const proxy_set* set) {
    if (refuse_null(scope, set))
        return true;
    if (protocol::texts_terminated(*set))
        return false;
    scope.failure(L"Invalid parameter");
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// What the host calls: the reading requests of both clients

template <typename Traits>
std::uint32_t proxy_client<Traits>::get_enabled_state(bool* enabled) {
    // Every request is a frame: the bus may deliver inside send or post,
    // and a tear-down there waits until the request is done with the client
    // and has written its last line.
    const infra::library_frame frame;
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
    const infra::library_frame frame;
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

std::uint32_t client_app::get_proxy(std::int32_t type, proxy_set* out) {
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"get_proxy">());
    return request_proxy(scope, &type, out);
}

std::uint32_t client_core::get_proxy(proxy_set* out) {
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"get_proxy">());
    return request_proxy(scope, nullptr, out);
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
    // The reader stored ipAdr with its NUL inside the field; the line reads
    // it escaped and bounded all the same, since the host owns it now.
    if (result == error_success)
        scope.data(L"Received data: proxy_set.id = %d, proxy_set.port = %d, proxy_set.ipAdr = %s",
                   static_cast<std::int32_t>(out->id), static_cast<std::int32_t>(out->port),
                   infra::outside_text{out->ipAdr});
    return result;
}

// ---------------------------------------------------------------------------
// What the host calls: the changing requests of the application client

std::uint32_t client_app::set_enabled_state(bool enabled) {
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"set_enabled_state">());
    const std::uint32_t result =
        post_request(scope, protocol::set_enabled_state, [enabled](korvex::message& request) {
            protocol::set_enabled(request, enabled);
        });
    if (result == error_success)
        scope.data(L"Posted data: enabled = %d", enabled ? 1 : 0);
    return result;
}

std::uint32_t client_app::set_proxy(const proxy_set* set) {
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"set_proxy">());
    if (refuse_record(scope, set))
        return error_invalid_parameter;
    const std::uint32_t result =
        post_request(scope, protocol::set_proxy, [set](korvex::message& request) {
            protocol::set_proxy_record(request, *set);
        });
    // The line reads ipAdr again, escaped and bounded by its field: the host
    // may have changed it since refuse_record looked at it.
    if (result == error_success)
        scope.data(L"Posted data: proxy_set.id = %d, proxy_set.port = %d, proxy_set.ipAdr = %s",
                   static_cast<std::int32_t>(set->id), static_cast<std::int32_t>(set->port),
                   infra::outside_text{set->ipAdr});
    return result;
}

std::uint32_t client_app::set_proxy_type(std::int32_t type) {
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"set_proxy_type">());
    const std::uint32_t result =
        post_request(scope, protocol::set_proxy_type,
                     [type](korvex::message& request) { protocol::set_type(request, type); });
    if (result == error_success)
        scope.data(L"Posted data: type = %d", type);
    return result;
}

// ---------------------------------------------------------------------------
// The steps every request shares

template <typename Traits>
template <typename Fill, typename Read>
std::uint32_t proxy_client<Traits>::send_request(const logging::trace_scope& scope,
                                                 const char* method, Fill&& fill, Read&& read) {
    started_request request = start_request(scope, method);
    if (!request.message)
        return request.failure;
    fill(*request.message);
    // Declared after the request: the reply is released first.
    korvex::message_ref reply;
    const std::int32_t sent =
        protocol::send(*request.channel, *request.message, reply, request_timeout);
    // A bus that reports success without a reply has not answered either.
    if (sent != 0 || !reply) {
        scope.failure(L"korvex::channel::send failed");
        return error_function_failed;
    }
    const protocol::read_result result = read(*reply);
    if (!result.ok()) {
        report_read_failure(scope, result);
        return error_no_data;
    }
    return error_success;
}

template <typename Traits>
template <typename Fill>
std::uint32_t proxy_client<Traits>::post_request(const logging::trace_scope& scope,
                                                 const char* method, Fill&& fill) {
    started_request request = start_request(scope, method);
    if (!request.message)
        return request.failure;
    fill(*request.message);
    const std::int32_t posted = protocol::post(*request.channel, *request.message);
    if (posted != 0) {
        scope.failure(L"korvex::channel::post failed with error code %d", posted);
        return static_cast<std::uint32_t>(posted);
    }
    return error_success;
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
const proxy_korvex::channel_binding* proxy_client<Traits>::bound_channel() const noexcept {
    return channel_binding.load(std::memory_order_acquire);
}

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

void report_read_failure(const logging::trace_scope& scope, const protocol::read_result& result) {
    if (result.outcome == protocol::read_result::status::too_long)
        scope.failure(L"Property too long: %S", result.property);
    else
        scope.failure(L"Property not found: %S", result.property);
}

// ---------------------------------------------------------------------------
// Instantiation. The class is instantiated once, in proxy_client.cpp, which
// covers only the members defined there: each member defined here is
// instantiated here, for both clients. send_request and post_request are
// instantiated by their uses above.

#define PK_INSTANTIATE_REQUESTS(Traits)                                                            \
    template std::uint32_t proxy_client<Traits>::get_enabled_state(bool*);                         \
    template std::uint32_t proxy_client<Traits>::get_proxy_type(std::int32_t*);                    \
    template std::uint32_t proxy_client<Traits>::request_proxy(const logging::trace_scope&,        \
                                                               const std::int32_t*, proxy_set*);   \
    template proxy_client<Traits>::started_request proxy_client<Traits>::start_request(            \
        const logging::trace_scope&, const char*);                                                 \
    template const proxy_korvex::channel_binding* proxy_client<Traits>::bound_channel()            \
        const noexcept;                                                                            \
    template korvex::message_ref proxy_client<Traits>::acquire_message(const char*);

PK_INSTANTIATE_REQUESTS(app_client_traits)
PK_INSTANTIATE_REQUESTS(core_client_traits)

#undef PK_INSTANTIATE_REQUESTS

} // namespace proxy_korvex
