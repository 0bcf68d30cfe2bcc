// Replies of the proxy service: the messages of a run (message_run.h),
// consistent or changing their answers, are given in turn to every reply
// reader, into the outputs of two hosts that keep them from one reply to
// the next, and each reader is held to what it promises
// (bus/proxy_protocol.h) against a plain model of the answers it was given
// (reading_model.h): each property tested and then read once before the
// next is tested, a text of 260 units or more refused and never cut, a text
// stored with its NUL inside its field, nothing written on a failure, and no
// text of the message read past its end.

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
#include <span>
#include <string_view>
#include <utility>

namespace {

namespace protocol = proxy_korvex::protocol;
using pk_fuzz::answered_calls;
using pk_fuzz::expect;
using pk_fuzz::read_status;
using pk_fuzz::record_reading;

// What a host hands to the readers, kept across its requests.
struct host {
    bool enabled = false;
    std::int32_t type = 0;
    proxy_korvex::proxy_set record{};

    host(std::uint8_t filling, bool enabled_before) noexcept : enabled(enabled_before) {
        pk_fuzz::fill(type, filling);
        pk_fuzz::fill(record, filling);
    }
};

void check_read_enabled(pk_fuzz::message_run& run, host& h) {
    pk_fuzz::fuzz_message message = run.message();
    const bool before = h.enabled;
    const protocol::read_result got = protocol::read_enabled(message, h.enabled);
    answered_calls calls(message, "read_enabled: presence, then the integer, and nothing else");
    if (!calls.has("enabled", korvex::kind_integer)) {
        calls.end();
        pk_fuzz::expect_result(got, read_status::missing, "enabled",
                               "read_enabled: missing names enabled");
        expect(h.enabled == before, "read_enabled: a failure leaves the value as it was");
        return;
    }
    const std::int64_t value = calls.get_int("enabled");
    calls.end();
    pk_fuzz::expect_result(got, read_status::ok, {}, "read_enabled: read");
    expect(h.enabled == (value != 0), "read_enabled: any non-zero value is true");
}

void check_read_type(pk_fuzz::message_run& run, host& h) {
    pk_fuzz::fuzz_message message = run.message();
    const pk_fuzz::output_bytes before(h.type);
    const protocol::read_result got = protocol::read_type(message, h.type);
    answered_calls calls(message, "read_type: presence, then the integer, and nothing else");
    if (!calls.has("type", korvex::kind_integer)) {
        calls.end();
        pk_fuzz::expect_result(got, read_status::missing, "type", "read_type: missing names type");
        expect(before.unchanged(h.type), "read_type: a failure leaves the value as it was");
        return;
    }
    const std::int64_t value = calls.get_int("type");
    calls.end();
    pk_fuzz::expect_result(got, read_status::ok, {}, "read_type: read");
    expect(h.type == static_cast<std::int32_t>(pk_fuzz::low_32(value)),
           "read_type: the low 32 bits");
}

void check_read_proxy_record(pk_fuzz::message_run& run, host& h) {
    pk_fuzz::fuzz_message message = run.message();
    const pk_fuzz::output_bytes before(h.record);
    const protocol::read_result got = protocol::read_proxy_record(message, h.record);
    answered_calls calls(
        message, "read_proxy_record: each property tested and read once before the next is tested");
    const record_reading expected = pk_fuzz::model_read_proxy_record(calls);
    calls.end();
    pk_fuzz::expect_result(got, expected.outcome, expected.failed,
                           "read_proxy_record: the outcome and the property of the model");
    if (expected.outcome != read_status::ok) {
        expect(before.unchanged(h.record),
               "read_proxy_record: a failure leaves the record as it was");
        return;
    }
    pk_fuzz::expect_record(h.record, expected, "read_proxy_record: the record of the model");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<host, 2> hosts{host(pk_fuzz::output_fillings[0], false),
                              host(pk_fuzz::output_fillings[1], true)};
    pk_fuzz::message_run run({data, size});
    while (run.next()) {
        for (host& h : hosts) {
            check_read_enabled(run, h);
            check_read_type(run, h);
            check_read_proxy_record(run, h);
        }
    }
    return 0;
}
