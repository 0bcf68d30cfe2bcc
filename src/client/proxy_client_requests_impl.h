#pragma once

// Member definitions of proxy_client: the request steps shared by every
// request of both clients (envelope, properties, hand-over, and turning each
// failure into its result code and failure line). Included only by the
// clients' own sources.

#include "client/proxy_client.h"

namespace proxy_korvex {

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

} // namespace proxy_korvex
