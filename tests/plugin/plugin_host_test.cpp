// Both plug-ins end to end, as a host uses them: only include/ and the
// devkit's control headers are seen here.

#include "support/delivery_modes.h"
#include "support/host_fixture.h"
#include "support/recording_observer.h"
#include "support/unterminated_records.h"

#include <proxy_korvex/result_codes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::observed;
using ::testing::Contains;
using ::testing::ElementsAre;

// Plug-ins created but not yet bound to a host.
class PluginHost : public ::testing::Test {
protected:
    // Neither plug-in has had Init when a test starts. The interface pointers are fetched once
    // here and used across every later Init and UnInit, so they have to stay valid while the
    // client behind them comes and goes.
    void SetUp() override {
        korvex_control_reset();
        fennet_reset();
        dll = std::make_unique<pk_test::plugin_dll>();
        app_plugin = dll->create(app_plugin_name);
        core_plugin = dll->create(core_plugin_name);
        app = static_cast<iclient_app*>(app_plugin->GetInterface(&iid_iclient_app));
        core = static_cast<iclient_core*>(core_plugin->GetInterface(&iid_iclient_core));
    }

    // A null pointer is skipped, so a test that destroys a plug-in itself must null the member to
    // avoid a second destroy.
    void TearDown() override {
        if (app_plugin != nullptr)
            dll->destroy(app_plugin_name, app_plugin);
        if (core_plugin != nullptr)
            dll->destroy(core_plugin_name, core_plugin);
        // Deliveries still queued could hold references, so the flush comes before the two counts
        // are read. The DLL goes last because destroying the plug-ins runs its code.
        korvex_control_flush();
        EXPECT_EQ(korvex_control_live_references(), 0);
        EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u) << "a client outlived its plug-in";
        dll.reset();
    }

    // Runs `check` in both states without a client: before the first Init,
    // and after the last UnInit has deleted the client.
    template <typename Check>
    void without_a_client(Check&& check) {
        check("before Init");
        // Each count goes from 0 to 1 and back to 0, so both clients really exist before the
        // second check. A failing ASSERT leaves only this helper, which is why the tests call it
        // as their last statement.
        ASSERT_EQ(app_plugin->Init(&host), error_success);
        ASSERT_EQ(core_plugin->Init(&host), error_success);
        app_plugin->UnInit();
        core_plugin->UnInit();
        check("after the last UnInit");
    }

    // Declared before dll, so it is destroyed after it: the plug-ins are given its address in
    // Init.
    pk_test::fake_host host;
    std::unique_ptr<pk_test::plugin_dll> dll;
    // Raw pointers from dll->create; they go back through dll->destroy under the same plug-in
    // name, not through delete.
    IServPlugin* app_plugin = nullptr;
    IServPlugin* core_plugin = nullptr;
    iclient_app* app = nullptr;
    iclient_core* core = nullptr;
};

// Every pointer passed here is valid, so the refusal can only come from the absent client.
// Observer calls answer false, the others error_invalid_handle.
TEST_F(PluginHost, WithoutAClientEveryOperationIsRefused) {
    const auto refused = [&](const char* state) {
        pk_test::app_observer a;
        pk_test::core_observer c;
        bool enabled = false;
        std::int32_t type = 0;
        proxy_set record{};
        EXPECT_FALSE(app->add_observer(&a, 1)) << state;
        EXPECT_FALSE(app->rem_observer(&a, 1)) << state;
        EXPECT_EQ(app->initialize_communication("proxy"), error_invalid_handle) << state;
        EXPECT_EQ(app->uninitialize_communication(), error_invalid_handle) << state;
        EXPECT_EQ(app->get_enabled_state(&enabled), error_invalid_handle) << state;
        EXPECT_EQ(app->set_enabled_state(true), error_invalid_handle) << state;
        EXPECT_EQ(app->get_proxy(0, &record), error_invalid_handle) << state;
        EXPECT_EQ(app->set_proxy(&record), error_invalid_handle) << state;
        EXPECT_EQ(app->get_proxy_type(&type), error_invalid_handle) << state;
        EXPECT_EQ(app->set_proxy_type(0), error_invalid_handle) << state;
        EXPECT_FALSE(core->add_observer(&c, 1)) << state;
        EXPECT_FALSE(core->rem_observer(&c, 1)) << state;
        EXPECT_EQ(core->initialize_communication("proxy"), error_invalid_handle) << state;
        EXPECT_EQ(core->get_enabled_state(&enabled), error_invalid_handle) << state;
        EXPECT_EQ(core->get_proxy(&record), error_invalid_handle) << state;
        EXPECT_EQ(core->get_proxy_type(&type), error_invalid_handle) << state;
        // The call counter is reset only in SetUp, so on the second run this also shows that the
        // Init and UnInit in between asked for no channel.
        EXPECT_EQ(korvex_control_calls(korvex_call_get_channel), 0u) << state;
    };
    without_a_client(refused);
}

// The count runs 1, 2, then 1 after the first UnInit, where the client still answers, and 0 after
// the second, where its bus subscription is gone as well.
TEST_F(PluginHost, InitIsCountedAndTheLastUnInitDeletesTheClient) {
    ASSERT_EQ(app_plugin->Init(&host), error_success);
    ASSERT_EQ(app_plugin->Init(&host), error_success);
    EXPECT_EQ(host.calls_b, 1) << "the second Init touched the host";
    ASSERT_EQ(app->initialize_communication("proxy"), error_success);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);

    app_plugin->UnInit();
    std::int32_t type = 0;
    EXPECT_EQ(app->get_proxy_type(&type), error_success);

    app_plugin->UnInit();
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
    EXPECT_EQ(app->get_proxy_type(&type), error_invalid_handle);

    // An unmatched UnInit changes nothing; the next Init binds again.
    app_plugin->UnInit();
    ASSERT_EQ(app_plugin->Init(&host), error_success);
    // calls_b goes from 1 to 2: the host is asked once for each Init that starts from a count of
    // 0. The unmatched UnInit must leave the count at 0, or this Init would not bind.
    EXPECT_EQ(host.calls_b, 2);
    EXPECT_EQ(app->initialize_communication("proxy"), error_success);
    app_plugin->UnInit();
}

// A host that returns null for an object is refused, and the failure is remembered until the
// plug-in is uninitialised. The same sequence runs on both plug-ins, each paired with the function
// name its log lines must carry.
TEST_F(PluginHost, MissingHostObjectsFailInitWith87) {
    struct Case {
        IServPlugin* plugin;
        const wchar_t* name;
    };
    for (const Case& c : {Case{app_plugin, L"proxy_korvex::client_plg_app::Init"},
                          Case{core_plugin, L"proxy_korvex::client_plg_core::Init"}}) {
        pk_test::fake_host broken;
        broken.object_a = nullptr;
        fennet_reset();
        EXPECT_EQ(c.plugin->Init(&broken), error_invalid_parameter);
        std::vector<std::wstring> composed;
        // Joins function, level, format and text into one string, so a single comparison covers
        // all four. The %s in the expected text is the line's own format string, kept as it is.
        for (const pk_test::log_line& line : pk_test::message_lines())
            composed.push_back(line.function + L" " + std::to_wstring(line.level) + L" " +
                               line.format + L" " + line.text);
        EXPECT_THAT(composed, ElementsAre(std::wstring(c.name) + L" 4 %s base_class::Init err=87"));

        // Failed: no client, and a further Init does not pretend otherwise.
        fennet_reset();
        // A snapshot rather than 0, because the first pass of the loop ends with a successful Init
        // on this same host and so leaves its counters above zero.
        const int host_calls = host.calls_a + host.calls_b;
        // This host is complete, yet the answer is still 87: the earlier failure decides, and the
        // host is not asked again.
        EXPECT_EQ(c.plugin->Init(&host), error_invalid_parameter);
        composed.clear();
        for (const pk_test::log_line& line : pk_test::message_lines())
            composed.push_back(line.function + L" " + std::to_wstring(line.level) + L" " +
                               line.format + L" " + line.text);
        EXPECT_THAT(composed, ElementsAre(std::wstring(c.name) + L" 4 %s Init failed earlier"));
        EXPECT_EQ(host.calls_a + host.calls_b, host_calls) << "the further Init touched the host";
        // One UnInit for each of the two failed Init calls. Only then does the next Init start
        // afresh and succeed.
        c.plugin->UnInit();
        c.plugin->UnInit();
        EXPECT_EQ(c.plugin->Init(&host), error_success);
        c.plugin->UnInit();
    }
    // No client again, yet a null out-pointer is still the caller's error.
    EXPECT_EQ(app->get_enabled_state(nullptr), error_invalid_parameter);
}

// A host whose GetHostObjectB calls Init on the same plug-in while the first
// Init is still binding: init_mutex lets the nested call in, and it must only
// count, not report a failure that never happened. Both Init calls answer 0,
// no failure line is written, and two UnInit calls undo it.
TEST_F(PluginHost, InitNestedInTheFirstInitOnlyCounts) {
    // Calls back into Init from inside the binding. The plugin member must be set before the outer
    // Init, since GetHostObjectB uses it unchecked.
    struct reentering_host final : IPluginHost {
        void* GetHostObjectA() override { return &token; }
        void* GetHostObjectB() override {
            // The value ~0u means that no nested call has finished yet. Once a result is stored,
            // later calls on this host just return the token.
            if (nested_result == ~0u)
                nested_result = plugin->Init(this);
            return &token;
        }
        IServPlugin* plugin = nullptr;
        std::uint32_t nested_result = ~0u;
        // Only its address matters: it gives both host objects a non-null pointer.
        int token = 0;
    };
    struct Case {
        IServPlugin* plugin;
        const char* name;
    };
    for (const Case& c : {Case{app_plugin, "app"}, Case{core_plugin, "core"}}) {
        fennet_reset();
        reentering_host reentering;
        reentering.plugin = c.plugin;
        EXPECT_EQ(c.plugin->Init(&reentering), error_success) << c.name;
        EXPECT_EQ(reentering.nested_result, error_success) << c.name;
        // The streamed front() is evaluated only when the expectation fails, which is when the
        // list has an element.
        EXPECT_TRUE(pk_test::message_lines().empty())
            << c.name << ": " << pk_test::message_lines().front().text;
        // The client exists, and the count is two.
        EXPECT_EQ(c.plugin->Init(&host), error_success) << c.name;
        // The outer, the nested and the extra Init make three. Two UnInit calls leave one, so the
        // client must still accept an observer; the third brings the count to 0.
        c.plugin->UnInit();
        c.plugin->UnInit();
        // Outlives the last UnInit below, so the client never holds a pointer to a dead observer.
        pk_test::app_observer probe;
        if (c.plugin == app_plugin) {
            EXPECT_TRUE(app->add_observer(&probe, 1)) << "the client went too early";
        }
        c.plugin->UnInit();
        if (c.plugin == app_plugin) {
            // Registers under 2 rather than 1, so a refusal cannot be mistaken for that of a
            // repeated registration.
            EXPECT_FALSE(app->add_observer(&probe, 2)) << "the last UnInit kept the client";
        }
    }
}

// Without a client (before Init, after the last UnInit) a pointer argument
// that the client would refuse is refused all the same: 87 and the line
// "Invalid parameter" under the plug-in operation's name, outside any trace
// scope, and no bus call.
TEST_F(PluginHost, WithoutAClientNullPointersAreRefusedWith87) {
    // std::function gives the lambdas, each of its own type, one common type for the table.
    struct Case {
        const wchar_t* function;
        std::function<std::uint32_t()> call;
    };
    const std::wstring app_name = L"proxy_korvex::client_plg_app::";
    const std::wstring core_name = L"proxy_korvex::client_plg_core::";
    // The order matters: the first five entries belong to the app plug-in and the rest to the core
    // plug-in, and the loop picks the name prefix by index.
    const Case cases[] = {
        {L"initialize_communication", [&] { return app->initialize_communication(nullptr); }},
        {L"get_enabled_state", [&] { return app->get_enabled_state(nullptr); }},
        {L"get_proxy", [&] { return app->get_proxy(0, nullptr); }},
        {L"set_proxy", [&] { return app->set_proxy(nullptr); }},
        {L"get_proxy_type", [&] { return app->get_proxy_type(nullptr); }},
        {L"initialize_communication", [&] { return core->initialize_communication(nullptr); }},
        {L"get_enabled_state", [&] { return core->get_enabled_state(nullptr); }},
        {L"get_proxy", [&] { return core->get_proxy(nullptr); }},
        {L"get_proxy_type", [&] { return core->get_proxy_type(nullptr); }},
    };
    const auto refused = [&](const char* state) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            // Index 4 is the app's get_proxy_type, and index 5 is the core's
            // initialize_communication. An app entry added to the table must move this bound too.
            const std::wstring function = (i < 5 ? app_name : core_name) + c.function;
            fennet_reset();
            // The argument is judged before the client is looked for: the same calls with valid
            // pointers answer error_invalid_handle.
            EXPECT_EQ(c.call(), error_invalid_parameter) << state << ": " << i;
            std::vector<std::wstring> lines;
            // Each entry begins with step and level, so index 2 must give exactly "0 4
            // proxy_korvex::client_plg_app::get_proxy: Invalid parameter". A second line recorded
            // for the call would fail the match.
            for (const pk_test::log_line& line : pk_test::log_lines())
                lines.push_back(std::to_wstring(line.step) + L" " + std::to_wstring(line.level) +
                                L" " + line.function + L": " + line.text);
            EXPECT_THAT(lines, ElementsAre(L"0 4 " + function + L": Invalid parameter"))
                << state << ": " << i;
        }
        EXPECT_EQ(korvex_control_calls(korvex_call_get_channel), 0u) << state;
        EXPECT_EQ(pk_test::bus_work(), 0u) << state;
    };
    without_a_client(refused);
}

// The same holds for a record whose texts lack their NUL: without a client
// it is refused with 87 as well, read no further than its fields.
TEST_F(PluginHost, WithoutAClientRecordTextsWithoutTheirNulAreRefusedWith87) {
    pk_test::page_end_record guarded;
    // Ends the test at once if the guarded record could not be set up, since the cases below
    // depend on it.
    ASSERT_TRUE(guarded.ready());
    const auto refused = [&](const char* state) {
        for (const pk_test::unterminated_case& c : pk_test::unterminated_cases()) {
            proxy_set ordinary{};
            // The result may point into either ordinary or guarded, so both have to live until
            // set_proxy has returned.
            const proxy_set* record = pk_test::placed(c, ordinary, guarded);
            fennet_reset();
            EXPECT_EQ(app->set_proxy(record), error_invalid_parameter) << state << ": " << c.what;
            EXPECT_THAT(pk_test::message_texts(),
                        ElementsAre(L"proxy_korvex::client_plg_app::set_proxy: Invalid parameter"))
                << state << ": " << c.what;
            // Refusing the record must not copy its user or password text into the log. The reset
            // before each call ties a hit to the current case.
            EXPECT_FALSE(pk_test::any_record_contains(pk_test::secret_user))
                << state << ": " << c.what;
            EXPECT_FALSE(pk_test::any_record_contains(pk_test::secret_password))
                << state << ": " << c.what;
        }
        EXPECT_EQ(pk_test::bus_work(), 0u) << state;
    };
    without_a_client(refused);
}

// A null host is accepted, unlike a host whose object is null, which makes Init answer 87.
TEST_F(PluginHost, NullHostGivesAClientAllTheSame) {
    ASSERT_EQ(core_plugin->Init(nullptr), error_success);
    EXPECT_EQ(core->initialize_communication("proxy"), error_success);
    core_plugin->UnInit();
}

// The tests below start with both plug-ins initialised and on the bus, with app_seen and core_seen
// already registered under 1.
class BoundPlugins : public pk_test::observed_host_fixture {};

// The bound plug-ins hold whichever thread the bus delivers on.
class BoundPluginsBy : public pk_test::in_each_delivery_mode<BoundPlugins> {};
PK_INSTANTIATE_DELIVERY_MODES(BoundPluginsBy);

TEST_P(BoundPluginsBy, ChangesThroughTheAppPluginReachTheCorePlugin) {
    const proxy_set record = pk_test::make_record(3, L"gateway.local", 8443);
    ASSERT_EQ(app->set_enabled_state(true), error_success);
    ASSERT_EQ(app->set_proxy_type(2), error_success);
    ASSERT_EQ(app->set_proxy(&record), error_success);
    // When a bus thread delivers, the observers may run after the setters have returned, so the
    // events are complete only after the flush.
    korvex_control_flush();

    bool enabled = false;
    std::int32_t type = 0;
    proxy_set read{};
    EXPECT_EQ(core->get_enabled_state(&enabled), error_success);
    EXPECT_EQ(core->get_proxy_type(&type), error_success);
    EXPECT_EQ(core->get_proxy(&read), error_success);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(pk_test::same_record(read, record));
    EXPECT_EQ(app->get_proxy(2, &read), error_success);
    EXPECT_TRUE(pk_test::same_record(read, record));

    // Three calls give four events, with settings after the proxy event. The order is compared
    // too, so the setters above cannot be rearranged freely. The app's observer sees its own
    // plug-in's changes just as the core's does.
    const std::vector<observed> expected = {{"state", 1}, {"type", 2}, {"proxy", 2}, {"settings"}};
    EXPECT_EQ(core_seen.events(), expected);
    EXPECT_EQ(app_seen.events(), expected);
    // The expected events carry no record, so the list comparison cannot vouch for it; index 2 is
    // the proxy event.
    EXPECT_TRUE(pk_test::same_record(core_seen.events()[2].set, record));
}

// The mode decides where the observers run: inline, on the calling thread
// before the call returns; otherwise on a thread of the bus.
TEST_P(BoundPluginsBy, ObserversRunWhereTheModeDelivers) {
    const bool inline_mode = GetParam() == pk_test::delivery::inline_on_caller;
    ASSERT_EQ(app->set_proxy_type(1), 0u);
    // Checked before the flush only in inline mode. In the other modes the event may or may not
    // have arrived by now, so a check here would depend on timing.
    if (inline_mode) {
        EXPECT_EQ(app_seen.count(), 1u) << "delivered before the post returned";
    }
    korvex_control_flush();
    const std::vector<observed> events = app_seen.events();
    ASSERT_EQ(events.size(), 1u);
    // Works in both directions: inline delivery must use this thread, and any other mode must not.
    EXPECT_EQ(events[0].thread == std::this_thread::get_id(), inline_mode);
}

TEST_P(BoundPluginsBy, ResultsComeBackUnchanged) {
    // The code put into the fault, 1460, must come out of set_enabled_state as it is, not replaced
    // by one of the library's own codes.
    const korvex_fault post{korvex_step_post_code, 1460, nullptr, 0, 0, 1};
    korvex_control_add_fault(&post);
    EXPECT_EQ(app->set_enabled_state(false), 1460u);
    // Here the bus call itself succeeds but the reply lacks its "type" entry, which the getter
    // reports as error_no_data.
    const korvex_fault missing{korvex_step_reply_without, 0, "type", 0, 0, 1};
    korvex_control_add_fault(&missing);
    std::int32_t type = 0;
    EXPECT_EQ(core->get_proxy_type(&type), error_no_data);
    // Registrations are told apart by observer and number together: app_seen, already present
    // under 1, is accepted under 2, and only the repeated pair is refused. core_seen was never
    // added under 2, so removing it there fails.
    EXPECT_TRUE(app->add_observer(&app_seen, 2));
    EXPECT_FALSE(app->add_observer(&app_seen, 2));
    EXPECT_TRUE(app->rem_observer(&app_seen, 2));
    EXPECT_FALSE(core->rem_observer(&core_seen, 2));
    EXPECT_EQ(app->uninitialize_communication(), error_success);
}

TEST_P(BoundPluginsBy, ThePluginsClientsAreIndependent) {
    app_plugin->UnInit();
    // Down from two subscribers to one: only the app plug-in's client has left the bus.
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    std::int32_t type = 0;
    EXPECT_EQ(core->get_proxy_type(&type), error_success);
    EXPECT_EQ(app->get_proxy_type(&type), error_invalid_handle);
    ASSERT_EQ(app_plugin->Init(&host), error_success);
    EXPECT_EQ(app->get_proxy_type(&type), error_invalid_handle) << "a new client starts unbound";
    // app_seen was registered under 1 with the deleted client, so a true result would mean the
    // registration had been carried over.
    EXPECT_FALSE(app->rem_observer(&app_seen, 1)) << "a new client starts without observers";
}

TEST_P(BoundPluginsBy, DestroyingAnInitialisedPluginDeletesItsClient) {
    // Destroyed without any UnInit, so the destroy itself has to end the client and its
    // subscription.
    dll->destroy(app_plugin_name, app_plugin);
    // The pointer dangles after the destroy; null marks the plug-in as already gone.
    app_plugin = nullptr;
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    EXPECT_EQ(fennet_call_count("LogDeinit"), 0)
        << "the core plug-in still holds the logging library";
    dll->destroy(core_plugin_name, core_plugin);
    core_plugin = nullptr;
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
    // LogDeinit comes once for both plug-ins, with the last one to go: 0 calls after the first
    // destroy, 1 after the second.
    EXPECT_EQ(fennet_call_count("LogDeinit"), 1);
}

} // namespace
