// Notifications from the bus: the messages of a run (message_run.h),
// consistent or changing their answers, are given in turn to the recogniser
// and to every notification reader, into the outputs of two hosts that keep
// them from one notification to the next, and each is held to what it
// promises (bus/proxy_protocol.h) against a plain model of the answers it
// was given (reading_model.h): the notification it names, a text stored with
// its NUL inside its field, nothing written on a failure, the properties
// asked for in the promised order and each once, and no text of the message
// read past its end.

#include "fuzz_check.h"
#include "fuzz_message.h"
#include "message_run.h"
#include "reading_model.h"

#include "bus/proxy_protocol.h"
#include "korvex/korvex.h"

#include <proxy_korvex/proxy_set.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

namespace protocol = proxy_korvex::protocol;
using pk_fuzz::answered_calls;
using pk_fuzz::expect;
using pk_fuzz::message_answer;
using pk_fuzz::message_call;
using pk_fuzz::read_status;
using pk_fuzz::record_reading;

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

constexpr char untouched[] = "untouched";

// What a host hands to the readers, kept across its notifications.
struct host {
    const char* method = untouched;
    std::uint32_t type = 0;
    std::uint32_t state = 0;
    std::int32_t changed_type = 0;
    proxy_korvex::proxy_set record{};

    explicit host(std::uint8_t filling) noexcept {
        pk_fuzz::fill(type, filling);
        pk_fuzz::fill(state, filling);
        pk_fuzz::fill(changed_type, filling);
        pk_fuzz::fill(record, filling);
    }
};

// The envelope as recognise read it: module and method as 8-bit texts, each
// at most once, module always, and method whenever module is "proxy".
struct envelope {
    const message_answer* module = nullptr;
    const message_answer* method = nullptr;
};

envelope read_envelope(const pk_fuzz::fuzz_message& message) {
    constexpr const char* what =
        "recognise: reads module, and method when module is proxy, once each as 8-bit texts";
    envelope read;
    for (std::size_t i = 0; i < message.calls().size(); ++i) {
        const message_call& call = message.calls()[i];
        expect(call.what == message_call::op::get_string, what);
        const message_answer** answer = call.name == "module"   ? &read.module
                                        : call.name == "method" ? &read.method
                                                                : nullptr;
        expect(answer != nullptr && *answer == nullptr, what);
        *answer = &message.answers()[i];
    }
    expect(read.module != nullptr, what);
    expect(pk_fuzz::string_of(*read.module) != "proxy" || read.method != nullptr, what);
    return read;
}

// "module" is exactly "proxy" and "method" exactly one of ours, each an
// 8-bit text up to its first NUL.
const named_notification* model_recognise(const envelope& read) {
    if (pk_fuzz::string_of(*read.module) != "proxy" || read.method == nullptr)
        return nullptr;
    const std::optional<std::string_view> method = pk_fuzz::string_of(*read.method);
    for (const named_notification& candidate : ours) {
        if (method == candidate.method)
            return &candidate;
    }
    return nullptr;
}

void check_recognise(pk_fuzz::message_run& run, host& h) {
    pk_fuzz::fuzz_message message = run.message();
    const char* const before = h.method;
    const protocol::notification got = protocol::recognise(message, h.method);
    const named_notification* expected = model_recognise(read_envelope(message));
    if (expected == nullptr) {
        expect(got == protocol::notification::none, "recognise: none for what is not ours");
        expect(h.method == before, "recognise: method left alone for what is not ours");
        return;
    }
    expect(got == expected->kind, "recognise: the notification that method names");
    expect(h.method != nullptr && !message.holds(h.method),
           "recognise: method is the library's own copy, never the message's text");
    expect(h.method == expected->method, "recognise: method names the notification");
}

void check_notification_int(pk_fuzz::message_run& run, const char* property, std::uint32_t& value) {
    pk_fuzz::fuzz_message message = run.message();
    const pk_fuzz::output_bytes before(value);
    const protocol::read_result got = protocol::read_notification_int(message, property, value);
    answered_calls calls(message,
                         "read_notification_int: presence, then the integer, and nothing else");
    if (!calls.has(property, korvex::kind_integer)) {
        calls.end();
        pk_fuzz::expect_result(got, read_status::missing, property,
                               "read_notification_int: missing names the property");
        expect(before.unchanged(value),
               "read_notification_int: a failure leaves the value as it was");
        return;
    }
    const std::int64_t expected = calls.get_int(property);
    calls.end();
    pk_fuzz::expect_result(got, read_status::ok, {}, "read_notification_int: read");
    expect(value == pk_fuzz::low_32(expected), "read_notification_int: the low 32 bits");
}

void check_proxy_changed(pk_fuzz::message_run& run, host& h) {
    pk_fuzz::fuzz_message message = run.message();
    const pk_fuzz::output_bytes type_before(h.changed_type);
    const pk_fuzz::output_bytes record_before(h.record);
    const protocol::read_result got =
        protocol::read_proxy_changed(message, h.changed_type, h.record);
    answered_calls calls(message, "read_proxy_changed: every property present before any is "
                                  "read, then each read once in order");
    std::int32_t expected_type = 0;
    const record_reading expected = pk_fuzz::model_proxy_changed(calls, expected_type);
    calls.end();
    pk_fuzz::expect_result(got, expected.outcome, expected.failed,
                           "read_proxy_changed: the outcome and the property of the model");
    if (expected.outcome != read_status::ok) {
        expect(type_before.unchanged(h.changed_type) && record_before.unchanged(h.record),
               "read_proxy_changed: a failure leaves type and record as they were");
        return;
    }
    expect(h.changed_type == expected_type, "read_proxy_changed: the low 32 bits of type");
    pk_fuzz::expect_record(h.record, expected, "read_proxy_changed: the record of the model");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<host, 2> hosts{host(pk_fuzz::output_fillings[0]), host(pk_fuzz::output_fillings[1])};
    pk_fuzz::message_run run({data, size});
    while (run.next()) {
        for (host& h : hosts) {
            check_recognise(run, h);
            check_notification_int(run, "type", h.type);
            check_notification_int(run, "state", h.state);
            check_proxy_changed(run, h);
        }
    }
    return 0;
}
