// Binding and tear-down of both clients: the counted
// initialize_communication / uninitialize_communication, what each state
// allows, and which subscriptions deliver.

#include "support/bus_messages.h"
#include "support/delivery_modes.h"
#include "support/host_fixture.h"
#include "support/recording_observer.h"

#include <proxy_korvex/result_codes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace proxy_korvex;
using pk_test::message_texts;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Registers one observer with each client but binds neither, so a test decides itself when, how
// often and with which fault a client binds.
class ClientBinding : public pk_test::host_fixture {
protected:
    void SetUp() override {
        // Has to come first: app and core are used on the next lines.
        host_fixture::SetUp();
        ASSERT_TRUE(app->add_observer(&app_seen, 1));
        ASSERT_TRUE(core->add_observer(&core_seen, 1));
    }

    // One notification, and how many calls each observer got from it.
    std::pair<std::size_t, std::size_t> deliveries() {
        // The observers count over their whole life, so one notification is measured as a
        // difference. A result of {1, 0} means that the app client delivered it and the core
        // client did not.
        const std::size_t app_before = app_seen.count();
        const std::size_t core_before = core_seen.count();
        pk_test::push_notification("proxy_settings_changed");
        // Read straight after the push, so this relies on push_notification returning only when
        // the delivery is over, whichever thread it runs on.
        return {app_seen.count() - app_before, core_seen.count() - core_before};
    }

    // The sum of four bus calls: fetching a channel, subscribing, creating a message and
    // unsubscribing. The counters only go up, so an equal sum before and after means that none of
    // them was made in between.
    std::uint64_t bus_calls() {
        return korvex_control_calls(korvex_call_get_channel) +
               korvex_control_calls(korvex_call_subscribe) +
               korvex_control_calls(korvex_call_create_message) +
               korvex_control_calls(korvex_call_unsubscribe);
    }

    pk_test::app_observer app_seen;
    pk_test::core_observer core_seen;
};

// Binding and its deliveries hold whichever thread the bus delivers on.
class ClientBindingBy : public pk_test::in_each_delivery_mode<ClientBinding> {};
PK_INSTANTIATE_DELIVERY_MODES(ClientBindingBy);

TEST_P(ClientBindingBy, RequestsWithoutBindingGive6AndTouchNoBus) {
    // Makes the same requests before the first binding and after the last unbinding, because a
    // client that has let go of its channel must answer like one that never had it.
    const auto unbound = [&](const char* state) {
        // Empties the log, so the lines counted below come from these requests alone.
        fennet_reset();
        const std::uint64_t before = bus_calls();
        bool enabled = false;
        std::int32_t type = 0;
        proxy_set record{};
        EXPECT_EQ(app->get_enabled_state(&enabled), error_invalid_handle) << state;
        EXPECT_EQ(app->set_enabled_state(true), error_invalid_handle) << state;
        EXPECT_EQ(app->get_proxy(0, &record), error_invalid_handle) << state;
        EXPECT_EQ(app->set_proxy(&record), error_invalid_handle) << state;
        EXPECT_EQ(app->get_proxy_type(&type), error_invalid_handle) << state;
        EXPECT_EQ(app->set_proxy_type(1), error_invalid_handle) << state;
        EXPECT_EQ(core->get_enabled_state(&enabled), error_invalid_handle) << state;
        EXPECT_EQ(core->get_proxy(&record), error_invalid_handle) << state;
        EXPECT_EQ(core->get_proxy_type(&type), error_invalid_handle) << state;
        EXPECT_EQ(bus_calls(), before) << state;
        const auto lines = message_texts();
        // Nine requests, six on the app client and three on the core client, with one line each.
        EXPECT_EQ(lines.size(), 9u) << state;
        for (const std::wstring& text : lines)
            EXPECT_TRUE(text.ends_with(L": Invalid channel")) << state;
    };
    unbound("before binding");
    bind_both();
    // One call per client is enough, since bind_both raised each count by one.
    ASSERT_EQ(app->uninitialize_communication(), error_success);
    ASSERT_EQ(core->uninitialize_communication(), error_success);
    unbound("after unbinding");
}

// The bus leaves the meaning of set_callback's flags open: the clients pass
// 0, once each, on the channel they bound to.
TEST_P(ClientBindingBy, EachClientSetsItsCallbackOnceWithFlags0) {
    // Drops what the journal holds from the set-up, so only the two bindings below are searched
    // for set_callback.
    korvex_control_clear_journal();
    ASSERT_EQ(app->initialize_communication("proxy"), error_success);
    ASSERT_EQ(core->initialize_communication("other"), error_success);
    std::vector<std::pair<std::string, std::int64_t>> calls;
    for (const korvex_journal_entry& e : pk_test::journal_entries()) {
        if (e.op == korvex_op_set_callback)
            calls.emplace_back(e.name, e.argument);
    }
    // The pair is the channel's name and the flags. Two different channel names tell the clients
    // apart and show that each one used the channel it was given.
    EXPECT_THAT(calls, ElementsAre(std::pair<std::string, std::int64_t>("proxy", 0),
                                   std::pair<std::string, std::int64_t>("other", 0)));
}

TEST_P(ClientBindingBy, OnlyTheFirstCallBindsAndOnlyTheLastUnbinds) {
    bind_both();
    const std::uint64_t after_first = bus_calls();
    EXPECT_EQ(app->initialize_communication("proxy"), error_success);
    // Only raises the count: the name "other" is not looked at, and no bus call is made, so the
    // client stays on the channel of its first call.
    EXPECT_EQ(core->initialize_communication("other"), error_success);
    EXPECT_EQ(bus_calls(), after_first);

    std::int32_t type = 0;
    // Brings each count from 2 to 1, which must leave the channel and both subscriptions in place.
    EXPECT_EQ(app->uninitialize_communication(), error_success);
    EXPECT_EQ(core->uninitialize_communication(), error_success);
    EXPECT_EQ(app->get_proxy_type(&type), error_success);
    EXPECT_EQ(core->get_proxy_type(&type), error_success);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 2u);

    // Brings each count from 1 to 0; from here on requests find no channel.
    EXPECT_EQ(app->uninitialize_communication(), error_success);
    EXPECT_EQ(core->uninitialize_communication(), error_success);
    EXPECT_EQ(app->get_proxy_type(&type), error_invalid_handle);
    EXPECT_EQ(core->get_proxy_type(&type), error_invalid_handle);
}

TEST_P(ClientBindingBy, FailedFirstBindingStillCounts) {
    struct Case {
        const char* what;
        korvex_step step;
        const wchar_t* line;
    };
    const Case cases[] = {
        {"no channel", korvex_step_get_channel_null, L"korvex::bus::get_channel failed"},
    };
    for (const Case& c : cases) {
        // The last field is how often the fault strikes: twice, once for each client's first
        // attempt. Both share this one fault.
        const korvex_fault fault{c.step, 0, nullptr, 0, 0, 2};
        korvex_control_add_fault(&fault);
        fennet_reset();
        EXPECT_EQ(app->initialize_communication("proxy"), error_function_failed) << c.what;
        EXPECT_EQ(core->initialize_communication("proxy"), error_function_failed) << c.what;
        EXPECT_THAT(
            message_texts(),
            ElementsAre(
                std::wstring(L"proxy_korvex::client_app::initialize_communication: ") + c.line,
                std::wstring(L"proxy_korvex::client_core::initialize_communication: ") + c.line))
            << c.what;

        // A further call counts and does not try again, and the failure
        // stands rather than a success that leaves requests without a
        // channel.
        fennet_reset();
        const std::uint64_t before = bus_calls();
        EXPECT_EQ(app->initialize_communication("proxy"), error_function_failed) << c.what;
        EXPECT_EQ(core->initialize_communication("proxy"), error_function_failed) << c.what;
        // If a client tried again here, the fault would already be used up and the binding would
        // succeed, so both the code and the unchanged sum show that no attempt was made.
        EXPECT_EQ(bus_calls(), before) << c.what;
        std::vector<std::wstring> repeated;
        for (const pk_test::log_line& l : pk_test::message_lines())
            repeated.push_back(std::to_wstring(l.level) + L" " + l.function + L": " + l.text);
        EXPECT_THAT(
            repeated,
            ElementsAre(
                L"4 proxy_korvex::client_app::initialize_communication: Binding failed earlier",
                L"4 proxy_korvex::client_core::initialize_communication: Binding failed earlier"))
            << c.what;
        bool enabled = false;
        EXPECT_EQ(app->get_enabled_state(&enabled), error_invalid_handle) << c.what;

        // Each call pairs with one uninitialize_communication: after one,
        // the count is still raised; after the second, a call binds.
        EXPECT_EQ(app->uninitialize_communication(), error_success);
        // The refused call counts as well. The app client's count goes 2, 1 and back to 2, while
        // the core client's stays at 2, so the two rounds below bring both to 0.
        EXPECT_EQ(app->initialize_communication("proxy"), error_function_failed) << c.what;
        EXPECT_EQ(bus_calls(), before) << c.what;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(app->uninitialize_communication(), error_success);
            EXPECT_EQ(core->uninitialize_communication(), error_success);
        }
        // The count is 0 and the fault is spent, so this is a first call again, and it binds.
        EXPECT_EQ(app->initialize_communication("proxy"), error_success) << c.what;
        EXPECT_EQ(core->initialize_communication("proxy"), error_success) << c.what;
        EXPECT_EQ(app->get_enabled_state(&enabled), error_success) << c.what;
        EXPECT_EQ(app->uninitialize_communication(), error_success);
        EXPECT_EQ(core->uninitialize_communication(), error_success);
    }
}

// A subscription that the bus would not deliver on is not kept: the first
// binding fails with 1201 and its line, requests work, nothing is
// delivered, the bus holds no subscription of the client's, and binding
// again after the matching uninitialize_communication subscribes anew (the
// app client's too). What the bus delivered inside set_callback before
// failing reaches the observer once.
TEST_P(ClientBindingBy, WithoutSubscriptionRequestsWorkButNothingIsDelivered) {
    struct Case {
        const char* what;
        korvex_step step;
        std::int32_t code;
        bool delivers_inside_set_callback;
        const wchar_t* line;
    };
    const Case cases[] = {
        {"subscribe gives null", korvex_step_subscribe_null, 0, false,
         L"Failed to subscribe to channel"},
        {"set_callback fails", korvex_step_set_callback_code, 5, false,
         L"korvex::subscription::set_callback failed with error code 5"},
        {"set_callback delivers, then fails", korvex_step_set_callback_code, 1460, true,
         L"korvex::subscription::set_callback failed with error code 1460"},
        {"set_callback installs nothing", korvex_step_set_callback_refused, -7, false,
         L"korvex::subscription::set_callback failed with error code -7"},
    };
    const std::vector<korvex_property> inside =
        pk_test::control_properties(pk_test::notification("proxy_settings_changed"));
    const auto bind = [&](const Case& c, auto& view) {
        if (c.delivers_inside_set_callback) {
            EXPECT_EQ(korvex_control_deliver_inside(korvex_call_set_callback, "proxy",
                                                    inside.data(),
                                                    static_cast<std::uint32_t>(inside.size())),
                      0);
        }
        return view->initialize_communication("proxy");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const korvex_fault fault{c.step, c.code, nullptr, 0, 0, 2};
        korvex_control_add_fault(&fault);
        fennet_reset();
        const std::size_t app_before = app_seen.count();
        const std::size_t core_before = core_seen.count();
        EXPECT_EQ(bind(c, app), error_connection_unavail);
        EXPECT_EQ(bind(c, core), error_connection_unavail);
        korvex_control_flush();
        EXPECT_EQ(korvex_control_pending_faults(), 0u);
        const std::size_t inside_count = c.delivers_inside_set_callback ? 1 : 0;
        EXPECT_EQ(app_seen.count() - app_before, inside_count);
        EXPECT_EQ(core_seen.count() - core_before, inside_count);
        std::vector<std::wstring> lines;
        for (const wchar_t* client : {L"app", L"core"}) {
            const std::wstring prefix = std::wstring(L"proxy_korvex::client_") + client + L"::";
            if (c.delivers_inside_set_callback)
                lines.push_back(prefix + L"on_message_received: Message received: method = "
                                         L"proxy_settings_changed");
            lines.push_back(prefix + L"initialize_communication: " + c.line);
        }
        EXPECT_EQ(message_texts(), lines);
        EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);

        // Bound for requests, so a counted call succeeds and only counts.
        const std::uint64_t before = bus_calls();
        EXPECT_EQ(app->initialize_communication("proxy"), error_success);
        EXPECT_EQ(core->initialize_communication("proxy"), error_success);
        EXPECT_EQ(bus_calls(), before);
        std::int32_t type = 0;
        EXPECT_EQ(app->get_proxy_type(&type), error_success);
        EXPECT_EQ(core->get_proxy_type(&type), error_success);
        EXPECT_EQ(deliveries(), std::make_pair(std::size_t{0}, std::size_t{0}));

        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(app->uninitialize_communication(), error_success);
            EXPECT_EQ(core->uninitialize_communication(), error_success);
        }
        EXPECT_EQ(app->initialize_communication("proxy"), error_success);
        EXPECT_EQ(core->initialize_communication("proxy"), error_success);
        EXPECT_EQ(deliveries(), std::make_pair(std::size_t{1}, std::size_t{1}));
        EXPECT_EQ(app->uninitialize_communication(), error_success);
        EXPECT_EQ(core->uninitialize_communication(), error_success);
        // The app client keeps its subscription past its last unbinding:
        // the next case starts from a new one.
        app_plugin->UnInit();
        ASSERT_EQ(app_plugin->Init(&host), error_success);
        app = static_cast<iclient_app*>(app_plugin->GetInterface(&iid_iclient_app));
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(app->add_observer(&app_seen, 1));
    }
}

// An observer called inside a set_callback that then fails unbinds and binds
// again: the failing call answers 1201, but the subscription that the
// observer's binding made is not its to end, and it delivers.
TEST_P(ClientBindingBy, RebindingInsideAFailingSetCallbackKeepsTheNewSubscription) {
    const korvex_fault fault{korvex_step_set_callback_code, 5, nullptr, 0, 0, 1};
    korvex_control_add_fault(&fault);
    const std::vector<korvex_property> inside =
        pk_test::control_properties(pk_test::notification("proxy_settings_changed"));
    ASSERT_EQ(korvex_control_deliver_inside(korvex_call_set_callback, "proxy", inside.data(),
                                            static_cast<std::uint32_t>(inside.size())),
              0);
    std::uint32_t unbound = ~0u;
    std::uint32_t rebound = ~0u;
    core_seen.on_call = [&](const pk_test::observed&) {
        if (rebound != ~0u)
            return;
        unbound = core->uninitialize_communication();
        rebound = core->initialize_communication("proxy");
    };
    EXPECT_EQ(core->initialize_communication("proxy"), error_connection_unavail);
    core_seen.on_call = nullptr;
    EXPECT_EQ(unbound, error_success);
    EXPECT_EQ(rebound, error_success);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    const std::size_t before = core_seen.count();
    pk_test::push_notification("proxy_settings_changed");
    EXPECT_EQ(core_seen.count(), before + 1);
    EXPECT_EQ(core->uninitialize_communication(), error_success);
}

TEST_P(ClientBindingBy, AppClientKeepsItsFirstSubscriptionAcrossRebinding) {
    ASSERT_EQ(app->initialize_communication("proxy"), error_success);
    ASSERT_EQ(app->uninitialize_communication(), error_success);
    // Detached: no channel for requests, yet notifications still arrive.
    std::int32_t type = 0;
    EXPECT_EQ(app->get_proxy_type(&type), error_invalid_handle);
    // Only the app client is bound in this test, so only the first number matters.
    EXPECT_EQ(deliveries().first, 1u);

    fennet_reset();
    const std::uint64_t subscribes = korvex_control_calls(korvex_call_subscribe);
    // A code other than success, although the client is bound again: it says that the earlier
    // subscription is still in use. The successful request below shows that the channel is back.
    EXPECT_EQ(app->initialize_communication("proxy"), error_already_registered);
    EXPECT_THAT(message_texts(), IsEmpty());
    EXPECT_EQ(korvex_control_calls(korvex_call_subscribe), subscribes);
    EXPECT_EQ(app->get_proxy_type(&type), error_success);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    // A second subscription would make this 2, with each notification reaching the observer twice.
    EXPECT_EQ(deliveries().first, 1u);
    EXPECT_EQ(app->uninitialize_communication(), error_success);
}

TEST_P(ClientBindingBy, CoreClientEndsItsSubscriptionAndRebindsFromScratch) {
    ASSERT_EQ(core->initialize_communication("proxy"), error_success);
    EXPECT_EQ(deliveries().second, 1u);
    ASSERT_EQ(core->uninitialize_communication(), error_success);
    // Unlike the app client, this one unsubscribes as soon as its count reaches 0, so a later
    // binding has to subscribe anew.
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
    EXPECT_EQ(deliveries().second, 0u);

    EXPECT_EQ(core->initialize_communication("proxy"), error_success);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    EXPECT_EQ(deliveries().second, 1u);
    EXPECT_EQ(core->uninitialize_communication(), error_success);
}

TEST_P(ClientBindingBy, UnmatchedUnbindingDoesNotStopTheNextBinding) {
    // Succeeds without a binding to end. A count taken below 0 here would keep the next call from
    // being seen as the first.
    EXPECT_EQ(app->uninitialize_communication(), error_success);
    EXPECT_EQ(core->uninitialize_communication(), error_success);
    bind_both();
    std::int32_t type = 0;
    EXPECT_EQ(app->get_proxy_type(&type), error_success);
    EXPECT_EQ(core->get_proxy_type(&type), error_success);
}

TEST_P(ClientBindingBy, SubscriptionThatNoLongerNamesItsChannelStillEnds) {
    bind_both();
    const korvex_fault fault{korvex_step_subscription_channel_null, 0, nullptr, 0, 0, 2};
    korvex_control_add_fault(&fault);
    ASSERT_EQ(core->uninitialize_communication(), error_success);
    // The one left belongs to the app client, which is still bound; the core client's is gone
    // although it could not name its channel.
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    ASSERT_EQ(core->initialize_communication("proxy"), error_success);
    // The new subscription accounts for one call; a leftover one would make it two.
    EXPECT_EQ(deliveries().second, 1u) << "an old subscription still delivers";
    // Deleting the client ends its subscription too: nothing is delivered
    // into the deleted client afterwards.
    release_plugins();
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
    pk_test::push_notification("proxy_settings_changed");
}

TEST_P(ClientBindingBy, DestroyingTheClientEndsItsSubscription) {
    bind_both();
    ASSERT_EQ(app->uninitialize_communication(), error_success); // detached, still subscribed
    // One belongs to the detached app client, the other to the core client, which is still bound.
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 2u);
    release_plugins(); // the last UnInit deletes both clients
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
    // No expectation follows: the push itself is the check that nothing still leads into the
    // deleted clients.
    pk_test::push_notification("proxy_settings_changed");
}

} // namespace
