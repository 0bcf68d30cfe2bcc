#pragma once

// The messages spoken with the proxy service: the request envelope, request
// properties, hand-over by send or post, and reading replies and
// notifications into values. Nothing here logs: callers turn a failure into
// their own result code and failure line. Nothing here is of Windows: the
// readers are fuzzed natively as well (fuzz/).

#include "bus/message_ref.h"
#include "korvex/korvex.h"

#include <proxy_korvex/proxy_set.h>

#include <cstdint>

namespace proxy_korvex::protocol {

inline constexpr std::uint32_t request_timeout = 100;

// Request names ("method").
inline constexpr const char* get_enabled_state = "get_enabled_state";
inline constexpr const char* set_enabled_state = "set_enabled_state";
inline constexpr const char* get_proxy = "get_proxy";
inline constexpr const char* set_proxy = "set_proxy";
inline constexpr const char* get_proxy_type = "get_proxy_type";
inline constexpr const char* set_proxy_type = "set_proxy_type";

// "module" = "proxy", "version" = 1, "method" = method, in this order.
void set_envelope(korvex::message& request, const char* method);

// Request properties.
void set_enabled(korvex::message& request, bool enabled);   // "enabled" = 1 or 0
void set_type(korvex::message& request, std::int32_t type); // "type", sign-extended
// True when each of the record's three texts has its NUL within its field.
// Only such a record may be sent or logged: the bus and the logging library
// read a text up to its NUL, and a field without one runs on into the
// fields behind it (the user name, the password) or off the record.
[[nodiscard]] bool texts_terminated(const proxy_set& record);
// "id", "port" (zero-extended), "ip", "user_name", "password", in this order.
// The record's texts must be terminated (texts_terminated).
void set_proxy_record(korvex::message& request, const proxy_set& record);

// prepare, add_ref, send with the timeout, then one release of the request
// whatever the result. The reply, if the bus stored one, is held by `reply`
// (also on failure, so that it is released exactly once).
[[nodiscard]] std::int32_t send(korvex::channel& channel, korvex::message& request,
                                korvex::message_ref& reply, std::uint32_t timeout);

// prepare, add_ref, post, then one release of the request.
[[nodiscard]] std::int32_t post(korvex::channel& channel, korvex::message& request);

// The outcome of reading a reply or a notification. On failure nothing was
// written to the caller's outputs.
struct read_result {
    enum class status : std::uint8_t { ok, missing, too_long };
    status outcome = status::ok;
    const char* property = nullptr; // the property that failed

    [[nodiscard]] bool ok() const noexcept { return outcome == status::ok; }
};

// Reply readers: each property is tested with has_property and read before
// the next is tested. Texts of 260 code units or more are refused, never cut.
[[nodiscard]] read_result read_enabled(korvex::message& reply, bool& enabled);   // non-zero: true
[[nodiscard]] read_result read_type(korvex::message& reply, std::int32_t& type); // low 32 bits
// "id", "port", "ip", "user_name", "password"; all five fields are stored at
// once, integers first, only when every one was read.
[[nodiscard]] read_result read_proxy_record(korvex::message& reply, proxy_set& record);

// Notifications.
enum class notification : std::uint8_t {
    none, // not one of ours: ignore without a trace
    proxy_settings_changed,
    proxy_type_changed,
    proxy_usage_state_changed,
    proxy_changed,
};

// "module" must be exactly "proxy" and "method" one of the four names.
// `method` receives the library's own copy of the method's name when one is
// recognised (never the message's text, which the bus may change later).
[[nodiscard]] notification recognise(korvex::message& message, const char*& method);

// The integer "type" or "state" of a notification: presence, then the low
// 32 bits taken as unsigned. Range checks are the caller's.
[[nodiscard]] read_result read_notification_int(korvex::message& message, const char* property,
                                                std::uint32_t& value);

// "proxy_changed": the presence of "type", "id", "port", "ip", "user_name"
// and "password" is established before any is read; then all are read in
// that order into `type` and `record` (which the caller has prepared empty).
[[nodiscard]] read_result read_proxy_changed(korvex::message& message, std::int32_t& type,
                                             proxy_set& record);

} // namespace proxy_korvex::protocol
