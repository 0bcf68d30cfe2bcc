// Notifications down the library's real receive path: both plug-ins are
// bound to the bus double, and each message of a run (message_run.h),
// consistent or changing its answers, is delivered through the callback
// that each plug-in gave set_callback, first the app plug-in's, then the
// core plug-in's. The library recognises it, reads it and tells its
// observer, and is held against the readers' model (reading_model.h) of
// the answers it was given: the observer told once, with the values read,
// or not at all when the notification is not ours, lacks a property, holds
// a text too long or a value out of range; each text of the record
// terminated in its field and nothing of an earlier one behind it; the
// data lines with the method and, for the core plug-in, the values and the
// escaped host name; no lent reference kept; no text read past its end.

#include "fuzz_clients.h"

#include "fuzz_check.h"
#include "message_run.h"
#include "reading_model.h"

#include <proxy_korvex/proxy_set.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using pk_fuzz::answered_calls;
using pk_fuzz::expect;
using pk_fuzz::message_call;
using pk_fuzz::read_status;
using pk_native_fuzz::observed;
using pk_native_fuzz::units;
// Texts joined for a line; not found by lookup in std, where units live.
using pk_native_fuzz::operator+;

struct named_notification {
    std::string_view method;
    observed::kind kind;
    const char* property; // the integer it carries, or null
    std::uint32_t highest;
};

constexpr named_notification ours[] = {
    {"proxy_settings_changed", observed::kind::settings_changed, nullptr, 0},
    {"proxy_type_changed", observed::kind::type_changed, "type", 2},
    {"proxy_usage_state_changed", observed::kind::usage_state_changed, "state", 1},
    {"proxy_changed", observed::kind::proxy_changed, nullptr, 0},
};

// The recogniser's calls, the first of the message's: 8-bit texts, module
// then method when module is "proxy". Gives the notification they name and
// where the handler's calls start.
const named_notification* model_recognise(const pk_fuzz::fuzz_message& message,
                                          std::size_t& handler_from) {
    constexpr const char* what = "recognise: module, then method when module is proxy";
    const auto& calls = message.calls();
    expect(!calls.empty() && calls[0] == message_call{message_call::op::get_string, "module"},
           what);
    handler_from = 1;
    if (pk_fuzz::string_of(message.answers()[0]) != "proxy")
        return nullptr;
    expect(calls.size() > 1 && calls[1] == message_call{message_call::op::get_string, "method"},
           what);
    handler_from = 2;
    const std::optional<std::string_view> method = pk_fuzz::string_of(message.answers()[1]);
    for (const named_notification& candidate : ours) {
        if (method == candidate.method)
            return &candidate;
    }
    return nullptr;
}

// The record is built afresh for each notification: behind each text's NUL
// nothing is left, of an earlier notification's password least of all.
bool cleared_behind(const wchar_t (&field)[proxy_korvex::proxy_text_capacity]) {
    std::size_t i = 0;
    while (i < proxy_korvex::proxy_text_capacity && field[i] != L'\0')
        ++i;
    for (; i < proxy_korvex::proxy_text_capacity; ++i) {
        if (field[i] != L'\0')
            return false;
    }
    return true;
}

// What one delivery should have told the observer and written as data lines.
struct expected_delivery {
    std::optional<observed> told;
    pk_fuzz::record_reading record; // of proxy_changed
    std::vector<units> lines;
};

expected_delivery model_delivery(const pk_fuzz::fuzz_message& message, bool core) {
    expected_delivery expected;
    std::size_t from = 0;
    const named_notification* kind = model_recognise(message, from);
    answered_calls calls(message, "a handler: its properties in the promised order, each once",
                         from);
    if (kind == nullptr) {
        calls.end();
        return expected;
    }
    expected.lines.push_back(pk_native_fuzz::line("Message received: method = ") +
                             pk_native_fuzz::line(kind->method));
    if (kind->kind == observed::kind::settings_changed) {
        calls.end();
        expected.told = observed{kind->kind};
        return expected;
    }
    if (kind->property != nullptr) {
        if (!calls.has(kind->property, korvex::kind_integer)) {
            calls.end();
            return expected;
        }
        const std::uint32_t value = pk_fuzz::low_32(calls.get_int(kind->property));
        calls.end();
        if (value > kind->highest)
            return expected;
        const auto told = static_cast<std::int32_t>(value);
        expected.told = observed{kind->kind, told};
        if (core)
            expected.lines.push_back(pk_native_fuzz::line("Received data: ") +
                                     pk_native_fuzz::line(kind->property) +
                                     pk_native_fuzz::line(" = ") + pk_native_fuzz::decimal(told));
        return expected;
    }
    std::int32_t type = 0;
    expected.record = pk_fuzz::model_proxy_changed(calls, type);
    calls.end();
    const pk_fuzz::record_reading& record = expected.record;
    if (record.outcome != read_status::ok)
        return expected;
    expected.told = observed{kind->kind, type};
    if (core)
        expected.lines.push_back(
            pk_native_fuzz::line("Received data: type = ") + pk_native_fuzz::decimal(type) +
            pk_native_fuzz::line(", set.id = ") +
            pk_native_fuzz::decimal(static_cast<std::int32_t>(record.id)) +
            pk_native_fuzz::line(", set.port = ") +
            pk_native_fuzz::decimal(static_cast<std::int32_t>(record.port)) +
            pk_native_fuzz::line(", set.ipAdr = ") + pk_native_fuzz::shown(record.ip));
    return expected;
}

template <typename Observer>
void deliver(pk_fuzz::message_run& run, pk_native_fuzz::plugins& p,
             pk_native_fuzz::subscription_double& to, Observer& observer, bool core) {
    pk_fuzz::fuzz_message message = run.message();
    const std::size_t before = observer.calls.size();
    to.deliver(message);
    expect(pk_native_fuzz::references_given_back(message) == 0,
           "a lent notification: every reference taken given back, none more");
    const expected_delivery expected = model_delivery(message, core);
    expect(p.lines.take() == expected.lines,
           "the data lines: the method, and the core plug-in's values with the escaped host");
    if (!expected.told) {
        expect(observer.calls.size() == before,
               "the observer is not told of what is not ours or could not be read");
        return;
    }
    expect(observer.calls.size() == before + 1, "the observer is told once");
    const observed& got = observer.calls.back();
    expect(got.what == expected.told->what && got.value == expected.told->value,
           "the observer is told the notification and its value");
    if (got.what != observed::kind::proxy_changed)
        return;
    pk_fuzz::expect_record(got.record, expected.record,
                           "proxy_changed: the record of the model, each text in its field");
    expect(cleared_behind(got.record.ipAdr) && cleared_behind(got.record.user_name) &&
               cleared_behind(got.record.password),
           "proxy_changed: nothing behind a text's NUL");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pk_native_fuzz::plugins p;
    pk_fuzz::message_run run({data, size});
    while (run.next()) {
        deliver(run, p, *p.app_subscription, p.app_observer, false);
        deliver(run, p, *p.core_subscription, p.core_observer, true);
    }
    return 0;
}
