// Notifications from the bus: a message made of the fuzzer's properties is
// given to the recogniser and to every notification reader, and each is
// held to what it promises (bus/proxy_protocol.h) against a plain model:
// the notification it names, a text stored with its NUL inside its field,
// nothing written on a failure, the properties asked for in the promised
// order, and no text of the message read past its end.

#include "decoded_properties.h"
#include "fuzz_check.h"
#include "fuzz_message.h"
#include "reading_model.h"

#include "bus/proxy_protocol.h"
#include "korvex/korvex.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

namespace protocol = proxy_korvex::protocol;
using pk_fuzz::decoded_property;
using pk_fuzz::expect;
using pk_fuzz::message_call;
using pk_fuzz::read_status;
using pk_fuzz::record_reading;
using properties = std::span<const decoded_property>;

struct named_notification {
    std::string_view method;
    protocol::notification kind;
};

constexpr named_notification ours[] = {
    {"proxy_settings_changed", protocol::notification::proxy_settings_changed},
    {"proxy_type_changed", protocol::notification::proxy_type_changed},
    {"proxy_usage_state_changed", protocol::notification::proxy_usage_state_changed},
    {"proxy_changed", protocol::notification::proxy_changed},
};

// "module" is exactly "proxy" and "method" exactly one of ours, each an
// 8-bit text up to its first NUL.
const named_notification* model_recognise(properties given) {
    if (pk_fuzz::string_of(given, "module") != "proxy")
        return nullptr;
    const std::optional<std::string_view> method = pk_fuzz::string_of(given, "method");
    for (const named_notification& candidate : ours) {
        if (method == candidate.method)
            return &candidate;
    }
    return nullptr;
}

bool reads_only_the_envelope(const std::vector<message_call>& calls) {
    return std::all_of(calls.begin(), calls.end(), [](const message_call& call) {
        return call.what == message_call::op::get_string &&
               (call.name == "module" || call.name == "method");
    });
}

void check_recognise(properties given) {
    static constexpr char untouched[] = "untouched";
    pk_fuzz::fuzz_message message(given);
    const char* method = untouched;
    const protocol::notification got = protocol::recognise(message, method);
    const named_notification* expected = model_recognise(given);
    expect(reads_only_the_envelope(message.calls()),
           "recognise: reads module and method as 8-bit texts, nothing else");
    if (expected == nullptr) {
        expect(got == protocol::notification::none, "recognise: none for what is not ours");
        expect(method == untouched, "recognise: method left alone for what is not ours");
        return;
    }
    expect(got == expected->kind, "recognise: the notification that method names");
    expect(method != nullptr && !message.holds(method),
           "recognise: method is the library's own copy, never the message's text");
    expect(method == expected->method, "recognise: method names the notification");
}

void check_notification_int(properties given, const char* property) {
    const std::optional<std::int64_t> expected = pk_fuzz::integer_of(given, property);
    std::vector<message_call> calls{pk_fuzz::has_call(property, korvex::kind_integer)};
    if (expected)
        calls.push_back(pk_fuzz::get_call(property, korvex::kind_integer));
    for (const std::uint8_t filling : pk_fuzz::output_fillings) {
        pk_fuzz::fuzz_message message(given);
        std::uint32_t value = 0;
        pk_fuzz::fill(value, filling);
        const protocol::read_result got = protocol::read_notification_int(message, property, value);
        expect(message.calls() == calls,
               "read_notification_int: presence, then the integer, and nothing else");
        if (!expected) {
            pk_fuzz::expect_result(got, read_status::missing, property,
                                   "read_notification_int: missing names the property");
            expect(pk_fuzz::filled_with(value, filling),
                   "read_notification_int: a failure leaves the value as it was");
            continue;
        }
        pk_fuzz::expect_result(got, read_status::ok, {}, "read_notification_int: read");
        expect(value == pk_fuzz::low_32(*expected), "read_notification_int: the low 32 bits");
    }
}

struct required_property {
    std::string_view name;
    std::int32_t kind;
};

constexpr std::array<required_property, 6> proxy_changed_properties{{
    {"type", korvex::kind_integer},
    {"id", korvex::kind_integer},
    {"port", korvex::kind_integer},
    {"ip", korvex::kind_wstring},
    {"user_name", korvex::kind_wstring},
    {"password", korvex::kind_wstring},
}};

// Every property present before any is read; then the integers, then the
// texts in their order, the first one too long ending the read.
record_reading model_proxy_changed(properties given, std::int32_t& type) {
    record_reading r;
    for (const required_property& p : proxy_changed_properties) {
        r.calls.push_back(pk_fuzz::has_call(p.name, p.kind));
        const bool present = p.kind == korvex::kind_integer
                                 ? pk_fuzz::integer_of(given, p.name).has_value()
                                 : pk_fuzz::text_of(given, p.name).outcome != read_status::missing;
        if (!present) {
            r.outcome = read_status::missing;
            r.failed = p.name;
            return r;
        }
    }
    for (const std::string_view name : {"type", "id", "port"})
        r.calls.push_back(pk_fuzz::get_call(name, korvex::kind_integer));
    type = static_cast<std::int32_t>(pk_fuzz::low_32(*pk_fuzz::integer_of(given, "type")));
    r.id = pk_fuzz::low_32(*pk_fuzz::integer_of(given, "id"));
    r.port = pk_fuzz::low_32(*pk_fuzz::integer_of(given, "port"));
    pk_fuzz::read_record_texts(given, false, r);
    return r;
}

void check_proxy_changed(properties given) {
    std::int32_t expected_type = 0;
    const record_reading expected = model_proxy_changed(given, expected_type);
    for (const std::uint8_t filling : pk_fuzz::output_fillings) {
        pk_fuzz::fuzz_message message(given);
        std::int32_t type = 0;
        proxy_korvex::proxy_set record;
        pk_fuzz::fill(type, filling);
        pk_fuzz::fill(record, filling);
        const protocol::read_result got = protocol::read_proxy_changed(message, type, record);
        expect(message.calls() == expected.calls,
               "read_proxy_changed: every property present before any is read, then read in order");
        pk_fuzz::expect_result(got, expected.outcome, expected.failed,
                               "read_proxy_changed: the outcome and the property of the model");
        if (expected.outcome != read_status::ok) {
            expect(pk_fuzz::filled_with(type, filling) && pk_fuzz::filled_with(record, filling),
                   "read_proxy_changed: a failure leaves type and record as they were");
            continue;
        }
        expect(type == expected_type, "read_proxy_changed: the low 32 bits of type");
        pk_fuzz::expect_record(record, expected, "read_proxy_changed: the record of the model");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<decoded_property> given = pk_fuzz::decode_properties({data, size});
    check_recognise(given);
    check_notification_int(given, "type");
    check_notification_int(given, "state");
    check_proxy_changed(given);
    return 0;
}
