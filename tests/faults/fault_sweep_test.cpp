// Every bus step that can fail, made to fail in turn under every operation
// of both plug-ins, driven through the DLL as a host drives it. For each
// pair (operation, fault) the sweep checks the result code, the exact
// failure lines, that the caller's output kept its sentinel, that the client
// behaves afterwards exactly as before (same answer to the same call, same
// binding count), and that every message reference was released exactly
// once, message by message in the bus's journal.

#include "support/bus_messages.h"
#include "support/host_fixture.h"
#include "support/recording_observer.h"

#include <proxy_korvex/result_codes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::message_texts;
using ::testing::ElementsAreArray;

// Result codes, as a host sees them.

constexpr const wchar_t* app_prefix = L"proxy_korvex::client_app::";
constexpr const wchar_t* core_prefix = L"proxy_korvex::client_core::";

std::wstring widen(const char* text) {
    return std::wstring(text, text + std::strlen(text));
}

// ---------------------------------------------------------------------------
// The operations

enum class kind { binding, reading, changing };

struct reply_property {
    const char* name;
    std::int32_t kind; // korvex property kind
};

// What a call gave back: its code, and the caller's output after the call
// next to the sentinel it was prefilled with.
struct call_result {
    std::uint32_t code = 0;
    std::vector<std::byte> output;
    std::vector<std::byte> sentinel;

    [[nodiscard]] bool untouched() const { return output == sentinel; }
};

template <typename T>
std::vector<std::byte> bytes_of(const T& value) {
    const auto* begin = reinterpret_cast<const std::byte*>(&value);
    return {begin, begin + sizeof value};
}

proxy_set sentinel_record() {
    proxy_set record;
    std::memset(&record, 0x5A, sizeof record);
    return record;
}

template <typename Client>
call_result read_enabled(Client* client) {
    bool enabled = false; // the service holds true
    const std::uint32_t code = client->get_enabled_state(&enabled);
    return {code, bytes_of(enabled), bytes_of(false)};
}

template <typename Client>
call_result read_type(Client* client) {
    std::int32_t type = -77;
    const std::uint32_t code = client->get_proxy_type(&type);
    return {code, bytes_of(type), bytes_of(std::int32_t{-77})};
}

template <typename Client>
call_result bind(Client* client) {
    return {client->initialize_communication("proxy"), {}, {}};
}

struct views {
    iclient_app* app;
    iclient_core* core;
};

struct operation {
    std::string what;
    bool on_app;
    const wchar_t* name; // as its lines name it
    const char* method;  // the request; null for binding
    kind type;
    std::vector<reply_property> reply; // what is read from the reply, in order
    std::wstring data_line;            // its line on success
    std::function<call_result(const views&)> call;

    [[nodiscard]] const wchar_t* prefix() const { return on_app ? app_prefix : core_prefix; }
    [[nodiscard]] std::wstring line(const std::wstring& text) const {
        return prefix() + std::wstring(name) + L": " + text;
    }
};

const std::vector<reply_property> enabled_reply = {{"enabled", korvex_kind_integer}};
const std::vector<reply_property> type_reply = {{"type", korvex_kind_integer}};
const std::vector<reply_property> proxy_reply = {{"id", korvex_kind_integer},
                                                 {"port", korvex_kind_integer},
                                                 {"ip", korvex_kind_wstring},
                                                 {"user_name", korvex_kind_wstring},
                                                 {"password", korvex_kind_wstring}};

const wchar_t* const proxy_data =
    L"Received data: proxy_set.id = 7, proxy_set.port = 8080, proxy_set.ipAdr = 10.0.0.1";

std::vector<operation> operations() {
    const proxy_set posted = pk_test::make_record(9, L"proxy.example", 3128);
    return {
        {.what = "app initialize_communication",
         .on_app = true,
         .name = L"initialize_communication",
         .method = nullptr,
         .type = kind::binding,
         .reply = {},
         .data_line = L"",
         .call = [](const views& v) { return bind(v.app); }},
        {.what = "core initialize_communication",
         .on_app = false,
         .name = L"initialize_communication",
         .method = nullptr,
         .type = kind::binding,
         .reply = {},
         .data_line = L"",
         .call = [](const views& v) { return bind(v.core); }},
        {.what = "app get_enabled_state",
         .on_app = true,
         .name = L"get_enabled_state",
         .method = "get_enabled_state",
         .type = kind::reading,
         .reply = enabled_reply,
         .data_line = L"Received data: enabled = 1",
         .call = [](const views& v) { return read_enabled(v.app); }},
        {.what = "core get_enabled_state",
         .on_app = false,
         .name = L"get_enabled_state",
         .method = "get_enabled_state",
         .type = kind::reading,
         .reply = enabled_reply,
         .data_line = L"Received data: enabled = 1",
         .call = [](const views& v) { return read_enabled(v.core); }},
        {.what = "app get_proxy_type",
         .on_app = true,
         .name = L"get_proxy_type",
         .method = "get_proxy_type",
         .type = kind::reading,
         .reply = type_reply,
         .data_line = L"Received data: type = 2",
         .call = [](const views& v) { return read_type(v.app); }},
        {.what = "core get_proxy_type",
         .on_app = false,
         .name = L"get_proxy_type",
         .method = "get_proxy_type",
         .type = kind::reading,
         .reply = type_reply,
         .data_line = L"Received data: type = 2",
         .call = [](const views& v) { return read_type(v.core); }},
        {.what = "app get_proxy",
         .on_app = true,
         .name = L"get_proxy",
         .method = "get_proxy",
         .type = kind::reading,
         .reply = proxy_reply,
         .data_line = proxy_data,
         .call =
             [](const views& v) {
                 proxy_set record = sentinel_record();
                 const std::uint32_t code = v.app->get_proxy(1, &record);
                 return call_result{code, bytes_of(record), bytes_of(sentinel_record())};
             }},
        {.what = "core get_proxy",
         .on_app = false,
         .name = L"get_proxy",
         .method = "get_proxy",
         .type = kind::reading,
         .reply = proxy_reply,
         .data_line = proxy_data,
         .call =
             [](const views& v) {
                 proxy_set record = sentinel_record();
                 const std::uint32_t code = v.core->get_proxy(&record);
                 return call_result{code, bytes_of(record), bytes_of(sentinel_record())};
             }},
        {.what = "app set_enabled_state",
         .on_app = true,
         .name = L"set_enabled_state",
         .method = "set_enabled_state",
         .type = kind::changing,
         .reply = {},
         .data_line = L"Posted data: enabled = 0",
         .call =
             [](const views& v) {
                 return call_result{v.app->set_enabled_state(false), {}, {}};
             }},
        {.what = "app set_proxy_type",
         .on_app = true,
         .name = L"set_proxy_type",
         .method = "set_proxy_type",
         .type = kind::changing,
         .reply = {},
         .data_line = L"Posted data: type = 1",
         .call =
             [](const views& v) {
                 return call_result{v.app->set_proxy_type(1), {}, {}};
             }},
        {.what = "app set_proxy",
         .on_app = true,
         .name = L"set_proxy",
         .method = "set_proxy",
         .type = kind::changing,
         .reply = {},
         .data_line = L"Posted data: proxy_set.id = 9, proxy_set.port = 3128, proxy_set.ipAdr = "
                      L"proxy.example",
         .call =
             [posted](const views& v) {
                 return call_result{v.app->set_proxy(&posted), {}, {}};
             }},
    };
}

// ---------------------------------------------------------------------------
// The faults

// One step of the bus made to fail, and why it cannot happen under an
// operation of each kind (null where it can).
struct fault_kind {
    const char* what;
    korvex_step step;
    std::int32_t code;
    const char* not_under_binding;
    const char* not_under_reading;
    const char* not_under_changing;

    [[nodiscard]] const char* not_under(kind k) const {
        switch (k) {
        case kind::binding:
            return not_under_binding;
        case kind::reading:
            return not_under_reading;
        case kind::changing:
            return not_under_changing;
        }
        return nullptr;
    }
};

constexpr const char* bound_channel = "requests use the channel that binding found";
constexpr const char* no_message = "binding makes no message";
constexpr const char* no_reply = "a posted request gets no reply";

const fault_kind fault_kinds[] = {
    {.what = "get_channel gives null",
     .step = korvex_step_get_channel_null,
     .code = 0,
     .not_under_binding = nullptr,
     .not_under_reading = bound_channel,
     .not_under_changing = bound_channel},
    {.what = "subscribe gives null",
     .step = korvex_step_subscribe_null,
     .code = 0,
     .not_under_binding = nullptr,
     .not_under_reading = "requests do not subscribe",
     .not_under_changing = "requests do not subscribe"},
    {.what = "set_callback fails",
     .step = korvex_step_set_callback_code,
     .code = 5,
     .not_under_binding = nullptr,
     .not_under_reading = "requests do not subscribe",
     .not_under_changing = "requests do not subscribe"},
    {.what = "set_callback fails and installs nothing",
     .step = korvex_step_set_callback_refused,
     .code = -7,
     .not_under_binding = nullptr,
     .not_under_reading = "requests do not subscribe",
     .not_under_changing = "requests do not subscribe"},
    {.what = "create_message gives null",
     .step = korvex_step_create_message_null,
     .code = 0,
     .not_under_binding = no_message,
     .not_under_reading = nullptr,
     .not_under_changing = nullptr},
    {.what = "send fails",
     .step = korvex_step_send_code,
     .code = 5,
     .not_under_binding = no_message,
     .not_under_reading = nullptr,
     .not_under_changing = "changing requests post"},
    {.what = "send fails and stores a reply",
     .step = korvex_step_send_code_with_reply,
     .code = 1460,
     .not_under_binding = no_message,
     .not_under_reading = nullptr,
     .not_under_changing = "changing requests post"},
    {.what = "post fails",
     .step = korvex_step_post_code,
     .code = 5,
     .not_under_binding = no_message,
     .not_under_reading = "reading requests send",
     .not_under_changing = nullptr},
    {.what = "post fails with a negative code",
     .step = korvex_step_post_code,
     .code = -3,
     .not_under_binding = no_message,
     .not_under_reading = "reading requests send",
     .not_under_changing = nullptr},
    {.what = "the service stays silent",
     .step = korvex_step_service_silent,
     .code = 0,
     .not_under_binding = no_message,
     .not_under_reading = nullptr,
     .not_under_changing = nullptr},
    {.what = "a reply property is missing",
     .step = korvex_step_reply_without,
     .code = 0,
     .not_under_binding = no_message,
     .not_under_reading = nullptr,
     .not_under_changing = no_reply},
    {.what = "a reply property has another kind",
     .step = korvex_step_reply_wrong_kind,
     .code = 0,
     .not_under_binding = no_message,
     .not_under_reading = nullptr,
     .not_under_changing = no_reply},
    {.what = "a reply text is over-long",
     .step = korvex_step_reply_too_long,
     .code = 0,
     .not_under_binding = no_message,
     .not_under_reading = nullptr,
     .not_under_changing = no_reply},
    // Asked only while a subscription ends (the core client's last
    // uninitialize_communication, a client's destruction): no operation
    // swept here reaches it.
    {.what = "a subscription gives no channel",
     .step = korvex_step_subscription_channel_null,
     .code = 0,
     .not_under_binding = "binding does not end a subscription",
     .not_under_reading = "requests do not end a subscription",
     .not_under_changing = "requests do not end a subscription"},
};

// Why `f` cannot happen under `op`: the table's reason for the operation's
// kind, or a reason of the operation's own; null when it can.
const char* not_applicable(const fault_kind& f, const operation& op) {
    if (const char* reason = f.not_under(op.type))
        return reason;
    const bool has_text =
        std::any_of(op.reply.begin(), op.reply.end(),
                    [](const reply_property& p) { return p.kind == korvex_kind_wstring; });
    if (f.step == korvex_step_reply_too_long && !has_text)
        return "its reply carries no text";
    return nullptr;
}

// One fault under one operation, and everything that must follow from it.
struct fault_row {
    std::string what;
    korvex_fault fault{};
    std::string property; // what fault.property points to
    std::uint32_t result = 0;
    std::vector<std::wstring> lines;
    bool output_kept = true;
    int requests_made = 1; // request messages created
    int replies = 0;       // replies handed to the client
    bool short_timeout = false;
    // Binding faults: what the client does afterwards.
    std::uint32_t requests_after = 0;
    bool notified_after = false;
    std::uint32_t rebind_result = 0;
};

const char* kind_name(std::int32_t k) {
    switch (k) {
    case korvex_kind_integer:
        return "an integer";
    case korvex_kind_string:
        return "an 8-bit text";
    default:
        return "a UTF-16 text";
    }
}

fault_row row_for(const fault_kind& f, const operation& op) {
    fault_row row;
    row.what = f.what;
    row.fault.step = f.step;
    row.fault.code = f.code;
    row.fault.times = 1;
    row.replies = op.type == kind::reading ? 1 : 0;
    if (op.type == kind::binding)
        row.requests_made = 0;
    return row;
}

// The rows of one reply fault: one per property the reply carries, with
// each other kind, each over-long length.
std::vector<fault_row> reply_rows(const fault_kind& f, const operation& op) {
    std::vector<fault_row> rows;
    auto add = [&](const reply_property& p, const std::string& what, std::int32_t other_kind,
                   std::uint32_t length, const std::wstring& text) {
        fault_row row = row_for(f, op);
        row.what = what;
        row.property = p.name;
        row.fault.kind = other_kind;
        row.fault.length = length;
        row.result = error_no_data;
        row.lines = {op.line(text + widen(p.name))};
        rows.push_back(std::move(row));
    };
    for (const reply_property& p : op.reply) {
        const std::string name = p.name;
        if (f.step == korvex_step_reply_without)
            add(p, name + " is missing", 0, 0, L"Property not found: ");
        if (f.step == korvex_step_reply_wrong_kind) {
            for (const std::int32_t other :
                 {korvex_kind_integer, korvex_kind_string, korvex_kind_wstring}) {
                if (other != p.kind)
                    add(p, name + " as " + kind_name(other), other, 0, L"Property not found: ");
            }
        }
        // An integer has no length to exceed.
        if (f.step == korvex_step_reply_too_long && p.kind == korvex_kind_wstring) {
            for (const std::uint32_t length : {260u, 10000u})
                add(p, name + " of " + std::to_string(length) + " units", 0, length,
                    L"Property too long: ");
        }
    }
    return rows;
}

std::vector<fault_row> rows_for(const fault_kind& f, const operation& op) {
    fault_row row = row_for(f, op);
    switch (f.step) {
    case korvex_step_get_channel_null:
        row.result = error_function_failed;
        row.lines = {op.line(L"korvex::bus::get_channel failed")};
        row.requests_after = error_invalid_handle;
        return {row};
    case korvex_step_subscribe_null:
        row.result = error_connection_unavail;
        row.lines = {op.line(L"Failed to subscribe to channel")};
        return {row};
    case korvex_step_set_callback_code:
    case korvex_step_set_callback_refused:
        // Whether or not the bus installed the callback, the subscription
        // is ended and given back: the client is left as after a failed
        // subscribe, and binding again subscribes anew, the app client's
        // too.
        row.result = error_connection_unavail;
        row.lines = {op.line(L"korvex::subscription::set_callback failed with error code " +
                             std::to_wstring(f.code))};
        return {row};
    case korvex_step_create_message_null:
        row.result = error_function_failed;
        row.lines = {op.prefix() + std::wstring(L"acquire_message: Invalid message"),
                     op.line(L"proxy_client::acquire_message [" + widen(op.method) + L"] failed")};
        row.requests_made = 0;
        row.replies = 0;
        return {row};
    case korvex_step_send_code:
        row.result = error_function_failed;
        row.lines = {op.line(L"korvex::channel::send failed")};
        row.replies = 0;
        return {row};
    case korvex_step_send_code_with_reply:
        row.result = error_function_failed;
        row.lines = {op.line(L"korvex::channel::send failed")};
        return {row};
    case korvex_step_post_code:
        row.result = static_cast<std::uint32_t>(f.code);
        row.lines = {
            op.line(L"korvex::channel::post failed with error code " + std::to_wstring(f.code))};
        return {row};
    case korvex_step_service_silent:
        row.replies = 0;
        if (op.type == kind::changing) {
            // The bus accepted the post: that is all a client can know.
            row.lines = {op.line(op.data_line)};
            return {row};
        }
        row.short_timeout = true;
        row.result = error_function_failed;
        row.lines = {op.line(L"korvex::channel::send failed")};
        return {row};
    case korvex_step_reply_without:
    case korvex_step_reply_wrong_kind:
    case korvex_step_reply_too_long:
        return reply_rows(f, op);
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------
// The journal, message by message

struct message_history {
    std::int64_t origin = -1;
    int created = 0;
    int add_refs = 0;
    int releases = 0;
    int freed = 0;
    int used_after_free = 0;
};

std::map<std::uint64_t, message_history> histories() {
    std::vector<korvex_journal_entry> journal(4096);
    journal.resize(korvex_control_journal(journal.data(), 0, journal.size()));
    std::map<std::uint64_t, message_history> by_id;
    for (const korvex_journal_entry& e : journal) {
        // set_callback is journaled too, on no message.
        if (e.op == korvex_op_set_callback)
            continue;
        message_history& h = by_id[e.message];
        if (e.refs < 0)
            ++h.used_after_free;
        switch (e.op) {
        case korvex_op_create:
            ++h.created;
            h.origin = e.value;
            break;
        case korvex_op_add_ref:
            ++h.add_refs;
            break;
        case korvex_op_release:
            ++h.releases;
            break;
        case korvex_op_freed:
            ++h.freed;
            break;
        default:
            break;
        }
    }
    return by_id;
}

// Every message made since the journal was cleared lived and went exactly
// once; its users released every reference they had: the one it came with
// (a request from create_message, a reply handed over) and each one added.
void expect_references_released(const fault_row& row) {
    int requests = 0;
    int replies = 0;
    for (const auto& [id, h] : histories()) {
        SCOPED_TRACE("message " + std::to_string(id));
        EXPECT_EQ(h.created, 1);
        EXPECT_EQ(h.freed, 1);
        EXPECT_EQ(h.used_after_free, 0);
        const int came_with = h.origin == korvex_origin_notification ? 0 : 1;
        EXPECT_EQ(h.releases, h.add_refs + came_with);
        if (h.origin == korvex_origin_create_message)
            ++requests;
        if (h.origin == korvex_origin_reply && h.releases > 0)
            ++replies;
    }
    EXPECT_EQ(requests, row.requests_made);
    EXPECT_EQ(replies, row.replies);
}

// Failure lines at level 4, data lines at 16, and every trace scope that
// was opened closed again, also on the failure paths.
void expect_levels_and_closed_scopes() {
    int depth = 0;
    for (const pk_test::log_line& l : pk_test::log_lines()) {
        depth += l.step;
        if (l.step != 0)
            continue;
        const bool data =
            l.text.starts_with(L"Received data: ") || l.text.starts_with(L"Posted data: ");
        EXPECT_EQ(l.level, data ? 16u : 4u) << testing::PrintToString(l.text);
    }
    EXPECT_EQ(depth, 0) << "a trace scope was left open";
}

// ---------------------------------------------------------------------------
// The sweep

korvex_service_state service_state() {
    korvex_service_state state{};
    korvex_control_get_service_state(&state);
    return state;
}

class FaultSweep : public pk_test::host_fixture {
protected:
    // New clients on both plug-ins, unbound, each with one observer; the
    // bus back to its state after loading, the service seeded.
    void fresh_clients() {
        app_plugin->UnInit();
        core_plugin->UnInit();
        korvex_control_reset();
        const korvex_service_state state = pk_test::seeded_service_state();
        korvex_control_set_service_state(&state);
        app_seen = std::make_unique<pk_test::app_observer>();
        core_seen = std::make_unique<pk_test::core_observer>();
        ASSERT_EQ(app_plugin->Init(&host), error_success);
        ASSERT_EQ(core_plugin->Init(&host), error_success);
        ASSERT_TRUE(app->add_observer(app_seen.get(), 1));
        ASSERT_TRUE(core->add_observer(core_seen.get(), 1));
        fennet_reset();
    }

    [[nodiscard]] views both() const { return {app, core}; }

    std::uint32_t initialize(const operation& op) {
        return op.on_app ? app->initialize_communication("proxy")
                         : core->initialize_communication("proxy");
    }
    std::uint32_t uninitialize(const operation& op) {
        return op.on_app ? app->uninitialize_communication() : core->uninitialize_communication();
    }
    std::size_t notifications_seen(const operation& op) const {
        return op.on_app ? app_seen->count() : core_seen->count();
    }
    // A request that needs a bound channel.
    std::uint32_t probe_request(const operation& op) {
        return op.on_app ? read_type(app).code : read_type(core).code;
    }
    // A notification pushed by the service's channel: how many times it
    // reached the operation's client.
    std::size_t deliveries_of_a_notification(const operation& op) {
        const std::size_t before = notifications_seen(op);
        pk_test::push_notification("proxy_type_changed", {{"type", std::int64_t{1}}});
        return notifications_seen(op) - before;
    }

    // The operation's own lines (a changing request also brings the
    // service's notifications, which are other operations' lines).
    static std::vector<std::wstring> own_lines(const operation& op) {
        const std::wstring function = op.prefix() + std::wstring(op.name);
        std::vector<std::wstring> own;
        for (const pk_test::log_line& l : pk_test::message_lines())
            if (l.function == function)
                own.push_back(l.text);
        return own;
    }

    void run(const operation& op, const fault_row& row);
    void expect_request_as_before(const operation& op, const call_result& baseline,
                                  const std::vector<std::wstring>& baseline_lines);
    void expect_binding_after(const operation& op, const fault_row& row);

    std::unique_ptr<pk_test::app_observer> app_seen;
    std::unique_ptr<pk_test::core_observer> core_seen;
};

void FaultSweep::run(const operation& op, const fault_row& row) {
    SCOPED_TRACE(op.what + ", " + row.what);
    fresh_clients();
    call_result baseline;
    std::vector<std::wstring> baseline_lines;
    if (op.type != kind::binding) {
        bind_both();
        baseline = op.call(both());
        korvex_control_flush();
        baseline_lines = own_lines(op);
        ASSERT_EQ(baseline.code, 0u) << "the operation fails without a fault";
        ASSERT_THAT(baseline_lines, ElementsAreArray({op.data_line}));
    }
    const korvex_service_state state_before = service_state();
    if (row.short_timeout)
        korvex_control_set_timeout_unit(1);
    korvex_control_flush();
    korvex_control_clear_journal();
    fennet_reset();
    const std::int64_t live_before = korvex_control_live_references();

    korvex_fault fault = row.fault;
    fault.property = row.property.empty() ? nullptr : row.property.c_str();
    korvex_control_add_fault(&fault);
    const call_result faulted = op.call(both());
    korvex_control_flush();

    EXPECT_EQ(faulted.code, row.result);
    EXPECT_THAT(message_texts(), ElementsAreArray(row.lines));
    expect_levels_and_closed_scopes();
    if (row.output_kept) {
        EXPECT_TRUE(faulted.untouched()) << "the caller's output was written";
    }
    EXPECT_EQ(korvex_control_pending_faults(), 0u) << "the faulty step was never reached";
    korvex_control_clear_faults();
    EXPECT_EQ(korvex_control_live_references(), live_before);
    EXPECT_EQ(korvex_control_misuse_count(), 0u);
    expect_references_released(row);
    if (op.type == kind::changing) {
        const korvex_service_state state_after = service_state();
        EXPECT_EQ(std::memcmp(&state_after, &state_before, sizeof state_after), 0)
            << "the service applied a change that did not reach it";
    }
    korvex_control_set_timeout_unit(100);

    if (op.type == kind::binding)
        expect_binding_after(op, row);
    else
        expect_request_as_before(op, baseline, baseline_lines);
}

// The same call without a fault answers as it did before the fault, and the
// binding count is what it was: one uninitialize_communication unbinds.
void FaultSweep::expect_request_as_before(const operation& op, const call_result& baseline,
                                          const std::vector<std::wstring>& baseline_lines) {
    fennet_reset();
    const call_result again = op.call(both());
    korvex_control_flush();
    EXPECT_EQ(again.code, baseline.code);
    EXPECT_EQ(again.output, baseline.output);
    EXPECT_EQ(own_lines(op), baseline_lines);

    EXPECT_EQ(uninitialize(op), 0u);
    EXPECT_EQ(probe_request(op), error_invalid_handle) << "still bound after the last unbinding";
    EXPECT_EQ(initialize(op), op.on_app ? error_already_registered : error_success);
    EXPECT_EQ(op.call(both()).code, baseline.code);
}

// A failed first binding still counts: the next call only counts (and gives
// 1627 again while there is no channel binding), and after
// both are matched a new first binding binds from scratch, with exactly one
// subscription delivering.
void FaultSweep::expect_binding_after(const operation& op, const fault_row& row) {
    EXPECT_EQ(probe_request(op), row.requests_after);
    EXPECT_EQ(deliveries_of_a_notification(op), row.notified_after ? 1u : 0u);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), row.notified_after ? 1u : 0u);

    // Without a channel binding the failure stands; a binding without a
    // subscription answers requests, so a further call succeeds.
    const std::uint64_t lookups = korvex_control_calls(korvex_call_get_channel);
    EXPECT_EQ(initialize(op),
              row.requests_after == error_invalid_handle ? error_function_failed : error_success);
    EXPECT_EQ(korvex_control_calls(korvex_call_get_channel), lookups) << "a second call bound";
    EXPECT_EQ(uninitialize(op), 0u);
    EXPECT_EQ(uninitialize(op), 0u);
    EXPECT_EQ(probe_request(op), error_invalid_handle);

    EXPECT_EQ(initialize(op), row.rebind_result);
    EXPECT_EQ(probe_request(op), error_success);
    EXPECT_EQ(deliveries_of_a_notification(op), 1u);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
}

TEST_F(FaultSweep, EveryStepOfTheBusFailsUnderEveryOperation) {
    int swept = 0;
    for (const operation& op : operations()) {
        for (const fault_kind& f : fault_kinds) {
            if (not_applicable(f, op) != nullptr)
                continue; // the table says why
            const std::vector<fault_row> rows = rows_for(f, op);
            ASSERT_FALSE(rows.empty()) << op.what << ", " << f.what << ": no row applies";
            for (const fault_row& row : rows) {
                run(op, row);
                ++swept;
                if (HasFatalFailure())
                    return;
            }
        }
    }
    RecordProperty("faults_injected", swept);
    std::printf("%d faults injected\n", swept);
}

} // namespace
