#include "bus/proxy_protocol.h"

#include "infra/bounded_length.h"

#include <algorithm>
#include <array>

namespace proxy_korvex::protocol {
namespace {

constexpr const char* module_name = "proxy";
constexpr std::int64_t protocol_version = 1;

constexpr const char* prop_module = "module";
constexpr const char* prop_version = "version";
constexpr const char* prop_method = "method";
constexpr const char* prop_enabled = "enabled";
constexpr const char* prop_type = "type";
constexpr const char* prop_id = "id";
constexpr const char* prop_port = "port";
constexpr const char* prop_ip = "ip";
constexpr const char* prop_user_name = "user_name";
constexpr const char* prop_password = "password";

// The notifications of the service, each by its "method" and its kind.
struct named_notification {
    const char* method;
    notification kind;
};
constexpr named_notification notifications[] = {
    {"proxy_settings_changed", notification::proxy_settings_changed},
    {"proxy_type_changed", notification::proxy_type_changed},
    {"proxy_usage_state_changed", notification::proxy_usage_state_changed},
    {"proxy_changed", notification::proxy_changed},
};

// True when a message's 8-bit text is exactly `expected`. The comparison
// reads no further than the expected text's NUL, however the bus's text
// changes meanwhile.
bool names(const char* text, const char* expected) {
    if (text == nullptr)
        return false;
    std::size_t i = 0;
    for (; expected[i] != '\0'; ++i) {
        if (text[i] != expected[i])
            return false;
    }
    return text[i] == '\0';
}

read_result missing(const char* property) {
    return {read_result::status::missing, property};
}

std::uint32_t low_32(std::int64_t value) {
    return static_cast<std::uint32_t>(value);
}

// Unsigned 32-bit fields travel as their value, never sign-extended.
std::int64_t widen_unsigned(std::uint32_t value) {
    return static_cast<std::int64_t>(value);
}

// Texts are counted and copied in UTF-16 code units, never with the C
// library's wide-character functions: these readers are also fuzzed on
// Linux, built with a 16-bit wchar_t as on Windows, where the C library's
// functions still take wchar_t for 32 bits.
bool terminated(const wchar_t (&field)[proxy_text_capacity]) {
    return infra::bounded_length(field, proxy_text_capacity) < proxy_text_capacity;
}

// A text read from a message: where it starts and how long it was when it
// was checked. The bus owns the memory and may change it at any time (a
// faulty bus, or another subscriber of the same message on another thread),
// so the text is scanned once, bounded by the field, and exactly the length
// that was checked is copied: a second scan could find a longer text and
// copy it past the field.
struct checked_text {
    const wchar_t* text = nullptr;
    std::size_t length = 0;
};

// The text of a property already known to be present. A text that does not
// fit a proxy_set field with its NUL is refused rather than cut: a cut host
// name or password would be a wrong configuration reported as success.
read_result get_text(korvex::message& message, const char* name, checked_text& checked) {
    const wchar_t* text = message.get_wstring(name);
    if (text == nullptr)
        return missing(name);
    const std::size_t length = infra::bounded_length(text, proxy_text_capacity);
    if (length == proxy_text_capacity)
        return {read_result::status::too_long, name};
    checked = {text, length};
    return {};
}

read_result read_int(korvex::message& message, const char* name, std::int64_t& value) {
    if (!message.has_property(name, korvex::kind_integer))
        return missing(name);
    value = message.get_int(name);
    return {};
}

read_result read_text(korvex::message& message, const char* name, checked_text& text) {
    if (!message.has_property(name, korvex::kind_wstring))
        return missing(name);
    return get_text(message, name, text);
}

// What was read of a record. The texts point into the message, which
// outlives the read, so no copy of a password is made on the way.
struct record_values {
    std::int64_t id = 0;
    std::int64_t port = 0;
    checked_text ip;
    checked_text user_name;
    checked_text password;
};

void copy_text(wchar_t (&field)[proxy_text_capacity], const checked_text& checked) {
    std::copy_n(checked.text, checked.length, field);
    field[checked.length] = L'\0';
}

void store(const record_values& values, proxy_set& record) {
    record.id = low_32(values.id);
    record.port = low_32(values.port);
    copy_text(record.ipAdr, values.ip);
    copy_text(record.user_name, values.user_name);
    copy_text(record.password, values.password);
}

std::int32_t hand_over_send(korvex::channel& channel, korvex::message& request,
                            korvex::message_ref& reply, std::uint32_t timeout) {
    return channel.send(&request, reply.put(), timeout);
}

// prepare and add_ref, then `hand_over`; the reference taken for the bus is
// dropped right after the call returns, also when it throws.
template <typename HandOver>
std::int32_t with_handed_reference(korvex::message& request, HandOver hand_over) {
    request.prepare();
    request.add_ref();
    const korvex::message_ref handed(&request);
    return hand_over();
}

} // namespace

void set_envelope(korvex::message& request, const char* method) {
    request.set_string(prop_module, module_name);
    request.set_int(prop_version, protocol_version);
    request.set_string(prop_method, method);
}

void set_enabled(korvex::message& request, bool enabled) {
    request.set_int(prop_enabled, enabled ? 1 : 0);
}

void set_type(korvex::message& request, std::int32_t type) {
    request.set_int(prop_type, static_cast<std::int64_t>(type));
}

bool texts_terminated(const proxy_set& record) {
    return terminated(record.ipAdr) && terminated(record.user_name) && terminated(record.password);
}

void set_proxy_record(korvex::message& request, const proxy_set& record) {
    request.set_int(prop_id, widen_unsigned(record.id));
    request.set_int(prop_port, widen_unsigned(record.port));
    request.set_wstring(prop_ip, record.ipAdr);
    request.set_wstring(prop_user_name, record.user_name);
    request.set_wstring(prop_password, record.password);
}

std::int32_t send(korvex::channel& channel, korvex::message& request, korvex::message_ref& reply,
                  std::uint32_t timeout) {
    return with_handed_reference(request,
                                 [&] { return hand_over_send(channel, request, reply, timeout); });
}

std::int32_t post(korvex::channel& channel, korvex::message& request) {
    return with_handed_reference(request, [&] { return channel.post(&request); });
}

read_result read_enabled(korvex::message& reply, bool& enabled) {
    std::int64_t value = 0;
    if (const read_result result = read_int(reply, prop_enabled, value); !result.ok())
        return result;
    enabled = value != 0;
    return {};
}

read_result read_type(korvex::message& reply, std::int32_t& type) {
    std::int64_t value = 0;
    if (const read_result result = read_int(reply, prop_type, value); !result.ok())
        return result;
    type = static_cast<std::int32_t>(low_32(value));
    return {};
}

read_result read_proxy_record(korvex::message& reply, proxy_set& record) {
    record_values values;
    if (read_result r = read_int(reply, prop_id, values.id); !r.ok())
        return r;
    if (read_result r = read_int(reply, prop_port, values.port); !r.ok())
        return r;
    if (read_result r = read_text(reply, prop_ip, values.ip); !r.ok())
        return r;
    if (read_result r = read_text(reply, prop_user_name, values.user_name); !r.ok())
        return r;
    if (read_result r = read_text(reply, prop_password, values.password); !r.ok())
        return r;
    store(values, record);
    return {};
}

notification recognise(korvex::message& message, const char*& method) {
    if (!names(message.get_string(prop_module), module_name))
        return notification::none;
    const char* name = message.get_string(prop_method);
    for (const named_notification& known : notifications) {
        if (names(name, known.method)) {
            method = known.method;
            return known.kind;
        }
    }
    return notification::none;
}

read_result read_notification_int(korvex::message& message, const char* property,
                                  std::uint32_t& value) {
    std::int64_t raw = 0;
    if (const read_result result = read_int(message, property, raw); !result.ok())
        return result;
    value = low_32(raw);
    return {};
}

read_result read_proxy_changed(korvex::message& message, std::int32_t& type, proxy_set& record) {
    struct presence {
        const char* name;
        std::int32_t kind;
    };
    static constexpr std::array<presence, 6> required{{
        {prop_type, korvex::kind_integer},
        {prop_id, korvex::kind_integer},
        {prop_port, korvex::kind_integer},
        {prop_ip, korvex::kind_wstring},
        {prop_user_name, korvex::kind_wstring},
        {prop_password, korvex::kind_wstring},
    }};
    for (const presence& property : required) {
        if (!message.has_property(property.name, property.kind))
            return missing(property.name);
    }

    const std::int64_t raw_type = message.get_int(prop_type);
    record_values values;
    values.id = message.get_int(prop_id);
    values.port = message.get_int(prop_port);
    if (read_result r = get_text(message, prop_ip, values.ip); !r.ok())
        return r;
    if (read_result r = get_text(message, prop_user_name, values.user_name); !r.ok())
        return r;
    if (read_result r = get_text(message, prop_password, values.password); !r.ok())
        return r;
    type = static_cast<std::int32_t>(low_32(raw_type));
    store(values, record);
    return {};
}

} // namespace proxy_korvex::protocol
