// A message pushed from plain values (korvex_control_push_properties) reaches
// the clients exactly as one built through the bus's own interface and
// pushed with korvex_control_push: the clients make the same calls on it,
// call the same observers with the same values and log the same lines. So
// a host's tests, which see only the control header, push what the service
// would send.

#include "support/bus_messages.h"
#include "support/delivery_modes.h"
#include "support/host_fixture.h"
#include "support/recording_observer.h"

#include "korvex/korvex.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using pk_test::notification;
using pk_test::observed;
using pk_test::property;
using props = std::vector<property>;

// Everything a pushed message brought about.
struct arrival {
    std::vector<std::string> calls; // the clients' calls on the message
    std::vector<observed> app_events;
    std::vector<observed> core_events;
    std::vector<std::wstring> lines;
};

struct set_value {
    korvex::message& message;
    const char* name;
    void operator()(std::int64_t value) const { message.set_int(name, value); }
    void operator()(const std::string& value) const { message.set_string(name, value.c_str()); }
    void operator()(const std::wstring& value) const { message.set_wstring(name, value.c_str()); }
};

void push_built_through_the_bus(const props& properties) {
    auto* bus = static_cast<korvex::bus*>(korvex_control_bus());
    korvex::message* message = bus->api()->create_message(0);
    ASSERT_NE(message, nullptr);
    for (const property& p : properties)
        std::visit(set_value{*message, p.name.c_str()}, p.value);
    EXPECT_EQ(korvex_control_push("proxy", message), 0);
    message->release();
}

// The calls made on the one message of the journal from inside deliveries:
// each operation with its property, kind and finding. Not the message's id,
// which differs from push to push, nor its references, which depend on
// whether the pusher has let go of its own yet.
std::vector<std::string> calls_from_deliveries() {
    std::vector<std::string> calls;
    for (const korvex_journal_entry& e : pk_test::journal_entries()) {
        if (e.on_delivery_thread == 0 || e.op == korvex_op_set_callback)
            continue;
        calls.push_back(std::to_string(e.op) + " " + e.name + " " + std::to_string(e.kind) + " " +
                        std::to_string(e.value));
    }
    return calls;
}

// Each line with its nesting step, level, function and format; the text
// too, except on a trace scope's exit line, whose text holds its duration.
std::vector<std::wstring> lines_logged() {
    std::vector<std::wstring> lines;
    for (const pk_test::log_line& l : pk_test::log_lines()) {
        std::wstring line = std::to_wstring(l.step) + L" " + std::to_wstring(l.level) + L" " +
                            l.function + L" " + l.format;
        if (l.step >= 0)
            line += L" " + l.text;
        lines.push_back(std::move(line));
    }
    return lines;
}

class PushedValues : public pk_test::observed_host_fixture {
protected:
    template <typename Push>
    arrival arrival_of(Push push) {
        korvex_control_flush();
        korvex_control_clear_journal();
        fennet_reset();
        const std::size_t app_before = app_seen.count();
        const std::size_t core_before = core_seen.count();
        push();
        korvex_control_flush();
        arrival a;
        a.calls = calls_from_deliveries();
        const std::vector<observed> app_all = app_seen.events();
        const std::vector<observed> core_all = core_seen.events();
        a.app_events.assign(app_all.begin() + static_cast<std::ptrdiff_t>(app_before),
                            app_all.end());
        a.core_events.assign(core_all.begin() + static_cast<std::ptrdiff_t>(core_before),
                             core_all.end());
        a.lines = lines_logged();
        return a;
    }
};

class PushedValuesBy : public pk_test::in_each_delivery_mode<PushedValues> {};
PK_INSTANTIATE_DELIVERY_MODES(PushedValuesBy);

props record(std::int64_t type) {
    return {{"type", type},
            {"id", std::int64_t{5}},
            {"port", std::int64_t{3128}},
            {"ip", std::wstring(L"10.1.2.3")},
            {"user_name", std::wstring(pk_test::secret_user)},
            {"password", std::wstring(pk_test::secret_password)}};
}

TEST_P(PushedValuesBy, ReachTheClientsAsAMessageBuiltThroughTheBus) {
    struct Case {
        const char* what;
        props properties;
        bool observed_by_both; // a notification the observers get
    };
    props without_password = notification("proxy_changed", record(1));
    without_password.pop_back();
    const Case cases[] = {
        {"settings changed", notification("proxy_settings_changed"), true},
        {"type changed", notification("proxy_type_changed", {{"type", std::int64_t{2}}}), true},
        {"a type refused", notification("proxy_type_changed", {{"type", std::int64_t{3}}}), false},
        {"usage state changed",
         notification("proxy_usage_state_changed", {{"state", std::int64_t{1}}}), true},
        {"proxy changed", notification("proxy_changed", record(2)), true},
        {"proxy changed without a password", without_password, false},
        {"a UTF-16 module",
         {{"module", std::wstring(L"proxy")}, {"method", std::string("x")}},
         false},
        {"no envelope", {{"type", std::int64_t{1}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const arrival built = arrival_of([&] { push_built_through_the_bus(c.properties); });
        const arrival pushed = arrival_of([&] { pk_test::push(c.properties); });

        EXPECT_FALSE(built.calls.empty()) << "the clients did not read the message";
        EXPECT_EQ(pushed.calls, built.calls);
        EXPECT_EQ(pushed.app_events, built.app_events);
        EXPECT_EQ(pushed.core_events, built.core_events);
        EXPECT_EQ(pushed.lines, built.lines);
        EXPECT_EQ(built.app_events.size(), c.observed_by_both ? 1u : 0u);
        EXPECT_EQ(built.core_events.size(), c.observed_by_both ? 1u : 0u);
        for (std::size_t i = 0; i < pushed.app_events.size() && i < built.app_events.size(); ++i)
            EXPECT_TRUE(pk_test::same_record(pushed.app_events[i].set, built.app_events[i].set));
    }
}

} // namespace
