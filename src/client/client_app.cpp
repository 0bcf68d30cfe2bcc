#include "client/client_app.h"

#include "client/proxy_client_requests_impl.h"

namespace proxy_korvex {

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

std::uint32_t client_app::get_proxy(std::int32_t type, proxy_set* out) {
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"get_proxy">());
    return request_proxy(scope, &type, out);
}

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

} // namespace proxy_korvex
