// Replies down the library's real request paths: both plug-ins are bound to
// the bus double, and each message of a run (message_run.h), consistent or
// changing its answers, answers in turn get_enabled_state, get_proxy_type
// and get_proxy of the app plug-in, then of the core plug-in, as the reply
// that the double's send hands back. Each request is held against the
// readers' model (reading_model.h) of the answers its reply gave: its
// result, the host's output written with the values read (each text
// terminated in its field, nothing behind its NUL touched) or left as it
// was on a failure, the data line with the values and the escaped host
// name, the request's envelope, every reference of the request and of the
// reply given back, and no text read past its end.

#include "fuzz_clients.h"

#include "fuzz_check.h"
#include "message_run.h"
#include "reading_model.h"

#include <proxy_korvex/proxy_set.h>
#include <proxy_korvex/result_codes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using pk_fuzz::answered_calls;
using pk_fuzz::expect;
using pk_fuzz::read_status;
using pk_native_fuzz::units;
// Texts joined for a line; not found by lookup in std, where units live.
using pk_native_fuzz::operator+;
using proxy_korvex::proxy_set;

// What a host hands to its requests, kept across the run's replies.
struct host_outputs {
    bool enabled = false;
    std::int32_t type = 0;
    proxy_set record{};

    host_outputs(std::uint8_t filling, bool enabled_before) noexcept : enabled(enabled_before) {
        pk_fuzz::fill(type, filling);
        pk_fuzz::fill(record, filling);
    }
};

// The request that the double's send was given: the envelope of `method`,
// and `type` when the request carries one.
void expect_request(const char* method, const std::int32_t* type) {
    const auto* request = static_cast<const pk_fuzz::fuzz_message*>(
        pk_native_fuzz::the_bus().proxy_channel().last_request());
    expect(request != nullptr && request == pk_native_fuzz::the_bus().requests().back().get(),
           "send is given the request that create_message made last");
    const pk_fuzz::decoded_property* module = request->property("module");
    const pk_fuzz::decoded_property* version = request->property("version");
    const pk_fuzz::decoded_property* name = request->property("method");
    expect(module != nullptr && module->kind == korvex::kind_string &&
               std::string_view(module->text.data()) == "proxy" && version != nullptr &&
               version->kind == korvex::kind_integer && version->integer == 1 && name != nullptr &&
               name->kind == korvex::kind_string && std::string_view(name->text.data()) == method,
           "a request: module proxy, version 1 and its method");
    const pk_fuzz::decoded_property* carried = request->property("type");
    if (type == nullptr) {
        expect(carried == nullptr, "a request without a type carries none");
        return;
    }
    expect(carried != nullptr && carried->kind == korvex::kind_integer && carried->integer == *type,
           "get_proxy of the app plug-in carries its type, sign-extended");
}

// Sets up the reply for the next send, then checks what became of it.
class answered_request {
public:
    explicit answered_request(pk_fuzz::message_run& run) : reply_(run.message()) {
        sends_before_ = pk_native_fuzz::the_bus().proxy_channel().sends();
        pk_native_fuzz::the_bus().proxy_channel().answer_next_send(reply_);
    }

    [[nodiscard]] pk_fuzz::fuzz_message& reply() noexcept { return reply_; }

    // The request was sent once, and the reply's reference came back.
    void expect_sent(const char* method, const std::int32_t* type = nullptr) const {
        expect(pk_native_fuzz::the_bus().proxy_channel().sends() == sends_before_ + 1 &&
                   pk_native_fuzz::the_bus().proxy_channel().reply_taken(),
               "a request is sent once and takes its reply");
        expect(pk_native_fuzz::references_given_back(reply_) == 1,
               "a reply: the one reference handed with it given back, none more");
        expect_request(method, type);
        pk_native_fuzz::expect_requests_given_back();
    }

private:
    pk_fuzz::fuzz_message reply_;
    std::size_t sends_before_ = 0;
};

// After the reader's calls the reply is given back, once, and nothing else
// is done with it: nothing reads a reply after its reference has gone.
void released_after_reading(const answered_calls& calls) {
    const std::span<const pk_fuzz::message_call> rest = calls.rest();
    expect(rest.size() == 1 && rest[0].what == pk_fuzz::message_call::op::release,
           "a reply: read as modelled, then released once, and nothing more");
}

// What a request that reads one integer did: its result, whether the
// host's output stayed as it was, and the value now stored there.
struct integer_outcome {
    std::uint32_t result;
    bool unchanged;
    std::int32_t stored;
};

// `request` runs the request; `stored_of` is the value the host's output
// must hold after a reply with `property` (as a data line shows it).
template <typename Request, typename StoredOf>
void check_integer_request(pk_fuzz::message_run& run, pk_native_fuzz::plugins& p,
                           const char* method, std::string_view property, Request request,
                           StoredOf stored_of) {
    answered_request answered(run);
    const integer_outcome got = request();
    answered.expect_sent(method);
    answered_calls calls(answered.reply(),
                         "a reply's integer: presence, then the integer, and nothing else");
    const std::vector<units> lines = p.lines.take();
    if (!calls.has(property, korvex::kind_integer)) {
        released_after_reading(calls);
        expect(got.result == proxy_korvex::error_no_data, "a reply without it: no data");
        expect(got.unchanged, "a failed request leaves the host's output as it was");
        expect(lines.empty(), "a failed request writes no data line");
        return;
    }
    const std::int32_t expected = stored_of(calls.get_int(property));
    released_after_reading(calls);
    expect(got.result == proxy_korvex::error_success, "a reply with it: success");
    expect(got.stored == expected,
           "the host's output: the value read (any non-zero enabled true, a type's low 32 bits)");
    expect(lines.size() == 1 && lines[0] == pk_native_fuzz::line("Received data: ") +
                                                pk_native_fuzz::line(property) +
                                                pk_native_fuzz::line(" = ") +
                                                pk_native_fuzz::decimal(expected),
           "the data line with the value stored");
}

// Behind each text's NUL the field is as the host left it.
bool untouched_behind(const wchar_t (&got)[proxy_korvex::proxy_text_capacity],
                      const wchar_t (&before)[proxy_korvex::proxy_text_capacity]) {
    std::size_t i = 0;
    while (i < proxy_korvex::proxy_text_capacity && got[i] != L'\0')
        ++i;
    ++i;
    return i >= proxy_korvex::proxy_text_capacity ||
           std::memcmp(got + i, before + i,
                       (proxy_korvex::proxy_text_capacity - i) * sizeof(wchar_t)) == 0;
}

template <typename Get>
void check_get_proxy(pk_fuzz::message_run& run, pk_native_fuzz::plugins& p, host_outputs& h,
                     const std::int32_t* type, Get get) {
    answered_request answered(run);
    const proxy_set before = h.record;
    const std::uint32_t result = get(&h.record);
    answered.expect_sent("get_proxy", type);
    answered_calls calls(answered.reply(),
                         "get_proxy: each property tested and read once before the next is tested");
    const pk_fuzz::record_reading expected = pk_fuzz::model_read_proxy_record(calls);
    released_after_reading(calls);
    const std::vector<units> lines = p.lines.take();
    if (expected.outcome != read_status::ok) {
        expect(result == proxy_korvex::error_no_data,
               "get_proxy: a reply that fails to read: no data");
        expect(std::memcmp(&before, &h.record, sizeof before) == 0,
               "get_proxy: a failure leaves the host's record as it was");
        expect(lines.empty(), "get_proxy: a failure writes no data line");
        return;
    }
    expect(result == proxy_korvex::error_success, "get_proxy: success");
    pk_fuzz::expect_record(h.record, expected, "get_proxy: the record of the model");
    expect(untouched_behind(h.record.ipAdr, before.ipAdr) &&
               untouched_behind(h.record.user_name, before.user_name) &&
               untouched_behind(h.record.password, before.password),
           "get_proxy: nothing of the host's record written behind a text's NUL");
    const units shown_line = pk_native_fuzz::line("Received data: proxy_set.id = ") +
                             pk_native_fuzz::decimal(static_cast<std::int32_t>(expected.id)) +
                             pk_native_fuzz::line(", proxy_set.port = ") +
                             pk_native_fuzz::decimal(static_cast<std::int32_t>(expected.port)) +
                             pk_native_fuzz::line(", proxy_set.ipAdr = ") +
                             pk_native_fuzz::shown(expected.ip);
    expect(lines.size() == 1 && lines[0] == shown_line,
           "get_proxy: the data line with the values and the escaped host name");
}

template <typename Client>
void requests_of(pk_fuzz::message_run& run, pk_native_fuzz::plugins& p, Client& client,
                 host_outputs& h, const std::int32_t* type) {
    check_integer_request(
        run, p, "get_enabled_state", "enabled",
        [&] {
            const bool before = h.enabled;
            const std::uint32_t result = client.get_enabled_state(&h.enabled);
            return integer_outcome{result, h.enabled == before, h.enabled ? 1 : 0};
        },
        [](std::int64_t value) { return value != 0 ? 1 : 0; });
    check_integer_request(
        run, p, "get_proxy_type", "type",
        [&] {
            const pk_fuzz::output_bytes before(h.type);
            const std::uint32_t result = client.get_proxy_type(&h.type);
            return integer_outcome{result, before.unchanged(h.type), h.type};
        },
        [](std::int64_t value) { return static_cast<std::int32_t>(pk_fuzz::low_32(value)); });
    if constexpr (std::is_same_v<Client, proxy_korvex::iclient_app>)
        check_get_proxy(run, p, h, type,
                        [&](proxy_set* out) { return client.get_proxy(*type, out); });
    else
        check_get_proxy(run, p, h, nullptr, [&](proxy_set* out) { return client.get_proxy(out); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pk_native_fuzz::plugins p;
    host_outputs app(pk_fuzz::output_fillings[0], false);
    host_outputs core(pk_fuzz::output_fillings[1], true);
    pk_fuzz::message_run run({data, size});
    // The app plug-in's get_proxy asks for a type that differs with each
    // message, negative ones included, to see it carried sign-extended.
    std::int32_t type = -2;
    while (run.next()) {
        requests_of(run, p, *p.app, app, &type);
        requests_of(run, p, *p.core, core, nullptr);
        ++type;
    }
    return 0;
}
