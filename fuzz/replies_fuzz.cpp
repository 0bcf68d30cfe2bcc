// Replies of the proxy service: a message made of the fuzzer's properties
// is given to every reply reader, and each is held to what it promises
// (bus/proxy_protocol.h) against a plain model: each property tested and
// then read before the next is tested, a text of 260 units or more refused
// and never cut, a text stored with its NUL inside its field, nothing
// written on a failure, and no text of the message read past its end.

#include "decoded_properties.h"
#include "fuzz_check.h"
#include "fuzz_message.h"
#include "reading_model.h"

#include "bus/proxy_protocol.h"
#include "korvex/korvex.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace protocol = proxy_korvex::protocol;
using pk_fuzz::decoded_property;
using pk_fuzz::expect;
using pk_fuzz::message_call;
using pk_fuzz::read_status;
using pk_fuzz::record_reading;
using properties = std::span<const decoded_property>;

// One integer reply: its presence, then its value.
struct integer_reading {
    std::optional<std::int64_t> value;
    std::vector<message_call> calls;
};

integer_reading model_integer(properties given, std::string_view name) {
    integer_reading r{pk_fuzz::integer_of(given, name),
                      {pk_fuzz::has_call(name, korvex::kind_integer)}};
    if (r.value)
        r.calls.push_back(pk_fuzz::get_call(name, korvex::kind_integer));
    return r;
}

void check_read_enabled(properties given) {
    const integer_reading expected = model_integer(given, "enabled");
    for (const bool before : {false, true}) {
        pk_fuzz::fuzz_message message(given);
        bool enabled = before;
        const protocol::read_result got = protocol::read_enabled(message, enabled);
        expect(message.calls() == expected.calls,
               "read_enabled: presence, then the integer, and nothing else");
        if (!expected.value) {
            pk_fuzz::expect_result(got, read_status::missing, "enabled",
                                   "read_enabled: missing names enabled");
            expect(enabled == before, "read_enabled: a failure leaves the value as it was");
            continue;
        }
        pk_fuzz::expect_result(got, read_status::ok, {}, "read_enabled: read");
        expect(enabled == (*expected.value != 0), "read_enabled: any non-zero value is true");
    }
}

void check_read_type(properties given) {
    const integer_reading expected = model_integer(given, "type");
    for (const std::uint8_t filling : pk_fuzz::output_fillings) {
        pk_fuzz::fuzz_message message(given);
        std::int32_t type = 0;
        pk_fuzz::fill(type, filling);
        const protocol::read_result got = protocol::read_type(message, type);
        expect(message.calls() == expected.calls,
               "read_type: presence, then the integer, and nothing else");
        if (!expected.value) {
            pk_fuzz::expect_result(got, read_status::missing, "type",
                                   "read_type: missing names type");
            expect(pk_fuzz::filled_with(type, filling),
                   "read_type: a failure leaves the value as it was");
            continue;
        }
        pk_fuzz::expect_result(got, read_status::ok, {}, "read_type: read");
        expect(type == static_cast<std::int32_t>(pk_fuzz::low_32(*expected.value)),
               "read_type: the low 32 bits");
    }
}

// Each property tested and read before the next is tested: the integers,
// then the texts, the first one missing or too long ending the read.
record_reading model_read_proxy_record(properties given) {
    record_reading r;
    const std::array<std::pair<std::string_view, std::uint32_t*>, 2> integers{{
        {"id", &r.id},
        {"port", &r.port},
    }};
    for (const auto& [name, value] : integers) {
        const integer_reading integer = model_integer(given, name);
        r.calls.insert(r.calls.end(), integer.calls.begin(), integer.calls.end());
        if (!integer.value) {
            r.outcome = read_status::missing;
            r.failed = name;
            return r;
        }
        *value = pk_fuzz::low_32(*integer.value);
    }
    pk_fuzz::read_record_texts(given, true, r);
    return r;
}

void check_read_proxy_record(properties given) {
    const record_reading expected = model_read_proxy_record(given);
    for (const std::uint8_t filling : pk_fuzz::output_fillings) {
        pk_fuzz::fuzz_message message(given);
        proxy_korvex::proxy_set record;
        pk_fuzz::fill(record, filling);
        const protocol::read_result got = protocol::read_proxy_record(message, record);
        expect(message.calls() == expected.calls,
               "read_proxy_record: each property tested and read before the next is tested");
        pk_fuzz::expect_result(got, expected.outcome, expected.failed,
                               "read_proxy_record: the outcome and the property of the model");
        if (expected.outcome != read_status::ok) {
            expect(pk_fuzz::filled_with(record, filling),
                   "read_proxy_record: a failure leaves the record as it was");
            continue;
        }
        pk_fuzz::expect_record(record, expected, "read_proxy_record: the record of the model");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<decoded_property> given = pk_fuzz::decode_properties({data, size});
    check_read_enabled(given);
    check_read_type(given);
    check_read_proxy_record(given);
    return 0;
}
