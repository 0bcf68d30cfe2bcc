// A host that tears a plug-in down from inside one of its observers: the
// last UnInit, the last DaloDestroyObject, or the core client's last
// uninitialize_communication, called on the bus's thread while the client is
// still walking its observers.
//
// A DLL torn down this way pins itself in the process, so this program is
// one of its own: every other test program still sees the DLL unload when it
// frees it.

#include "support/bus_messages.h"
#include "support/host_fixture.h"
#include "support/recording_observer.h"
#include "support/watchdog.h"
#include "support/win_event.h"
#include "support/worker.h"

#include <proxy_korvex/result_codes.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::property;

// The enumerators of which_callback and teardown index the name tables in case_name, so their
// order must match those tables.
enum class which_plugin { app, core };
enum class which_callback { settings, type, state, proxy };
enum class teardown { uninit, destroy, uninitialize_communication };

struct teardown_case {
    which_plugin plugin;
    which_callback callback;
    teardown action;
    int observers;
    std::uint32_t delivery_threads;
};

// Builds a distinct name for each case from all five fields. For example, the core plug-in, the
// proxy callback, uninitialize_communication, 2 observers and 4 threads give
// CoreProxyUninitializeCommunication2Observers4Threads.
std::string case_name(const ::testing::TestParamInfo<teardown_case>& info) {
    const teardown_case& c = info.param;
    static const char* const callbacks[] = {"Settings", "Type", "State", "Proxy"};
    static const char* const actions[] = {"UnInit", "DaloDestroyObject",
                                          "UninitializeCommunication"};
    return std::string(c.plugin == which_plugin::app ? "App" : "Core") +
           callbacks[static_cast<int>(c.callback)] + actions[static_cast<int>(c.action)] +
           std::to_string(c.observers) + "Observers" + std::to_string(c.delivery_threads) +
           "Threads";
}

// Every plug-in, callback, tear-down, observer count and delivery thread
// count; only the core client ends its subscription in
// uninitialize_communication.
std::vector<teardown_case> all_cases() {
    std::vector<teardown_case> cases;
    for (which_plugin plugin : {which_plugin::app, which_plugin::core})
        for (which_callback callback : {which_callback::settings, which_callback::type,
                                        which_callback::state, which_callback::proxy})
            for (teardown action :
                 {teardown::uninit, teardown::destroy, teardown::uninitialize_communication})
                for (int observers : {1, 2})
                    for (std::uint32_t threads : {1u, 4u}) {
                        // Leaves 4 x 2 x 2 x 2 = 32 cases for the application plug-in and 4 x 3 x
                        // 2 x 2 = 48 for the core one, 80 in all.
                        if (action == teardown::uninitialize_communication &&
                            plugin == which_plugin::app)
                            continue;
                        cases.push_back({.plugin = plugin,
                                         .callback = callback,
                                         .action = action,
                                         .observers = observers,
                                         .delivery_threads = threads});
                    }
    return cases;
}

const char* method_of(which_callback callback) {
    switch (callback) {
    case which_callback::settings:
        return "proxy_settings_changed";
    case which_callback::type:
        return "proxy_type_changed";
    case which_callback::state:
        return "proxy_usage_state_changed";
    case which_callback::proxy:
        return "proxy_changed";
    }
    return "";
}

// The properties that follow the common ones for each callback. A settings change carries none.
// The proxy change carries a user name and a password, which gives the password check in TearDown
// something to look for.
std::vector<property> properties_of(which_callback callback) {
    switch (callback) {
    case which_callback::settings:
        return {};
    case which_callback::type:
        return {{"type", std::int64_t{1}}};
    case which_callback::state:
        return {{"state", std::int64_t{1}}};
    case which_callback::proxy:
        return {{"type", std::int64_t{1}},
                {"id", std::int64_t{5}},
                {"port", std::int64_t{3128}},
                {"ip", std::wstring(L"10.1.2.3")},
                {"user_name", std::wstring(pk_test::secret_user)},
                {"password", std::wstring(pk_test::secret_password)}};
    }
    return {};
}

// Queues the notification without waiting for it.
void push_once(which_callback callback) {
    // The module, version and method come first in each notification; the callback's own
    // properties are appended to them.
    std::vector<property> all = {{"module", std::string("proxy")},
                                 {"version", std::int64_t{1}},
                                 {"method", std::string(method_of(callback))}};
    const std::vector<property> own = properties_of(callback);
    all.insert(all.end(), own.begin(), own.end());
    pk_test::push(all);
}

// Lets run() be written once for both plug-ins: the interface, the matching recording observer,
// the name to create by and the identifier to ask for. The view and the identifier must belong
// together, because run() casts the result of GetInterface without a check.
struct app_side {
    using view = iclient_app;
    using observer = pk_test::app_observer;
    static constexpr const wchar_t* name = app_plugin_name;
    static constexpr const GUID& iid = iid_iclient_app;
};

struct core_side {
    using view = iclient_core;
    using observer = pk_test::core_observer;
    static constexpr const wchar_t* name = core_plugin_name;
    static constexpr const GUID& iid = iid_iclient_core;
};

// The tear-down `action` of `plugin`, as an observer makes it; the result of
// uninitialize_communication, 0 for the other two.
template <typename Side>
std::uint32_t tear_down(teardown action, IServPlugin* plugin, typename Side::view* view,
                        const pk_test::plugin_dll& dll) {
    switch (action) {
    case teardown::uninit:
        plugin->UnInit();
        break;
    case teardown::destroy:
        dll.destroy(Side::name, plugin);
        break;
    case teardown::uninitialize_communication:
        return view->uninitialize_communication();
    }
    return 0;
}

// What the host still owes after `action`: the UnInit after an unbinding,
// and the last DaloDestroyObject unless the observer made it.
template <typename Side>
void finish_tear_down(teardown action, IServPlugin* plugin, const pk_test::plugin_dll& dll) {
    if (action == teardown::uninitialize_communication)
        plugin->UnInit();
    if (action != teardown::destroy)
        dll.destroy(Side::name, plugin);
}

class TearDownInCallback : public ::testing::TestWithParam<teardown_case> {
protected:
    // The bus and logging fakes are reset before the DLL is loaded, so the counts checked later
    // belong to this case alone.
    void SetUp() override {
        korvex_control_reset();
        korvex_control_set_delivery_threads(GetParam().delivery_threads);
        fennet_reset();
        dll = std::make_unique<pk_test::plugin_dll>();
    }

    void TearDown() override {
        // Deliveries have to finish before the references are counted, or one still running could
        // hold a message and fail the check.
        korvex_control_flush();
        EXPECT_EQ(korvex_control_live_references(), 0) << "a message reference was not released";
        EXPECT_EQ(korvex_control_misuse_count(), 0u) << "a message was used after its release";
        EXPECT_FALSE(pk_test::any_record_contains(pk_test::secret_password));
        dll.reset();
        // GetModuleHandleW adds no reference, so a handle found after the fixture gave up its own
        // means that something else keeps the DLL loaded.
        EXPECT_NE(::GetModuleHandleW(L"proxy_korvex.dll"), nullptr)
            << "a DLL torn down from inside a callback stays loaded";
    }

    template <typename Side>
    void run() {
        const teardown_case& c = GetParam();
        IServPlugin* plugin = dll->create(Side::name);
        ASSERT_NE(plugin, nullptr);
        ASSERT_EQ(plugin->Init(&host), error_success);
        auto* view = static_cast<typename Side::view*>(plugin->GetInterface(&Side::iid));
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->initialize_communication("proxy"), error_success);

        typename Side::observer tearer;
        typename Side::observer second;
        pk_test::win_event entered;
        pk_test::win_event resume;
        std::atomic<bool> torn_down{false};
        std::atomic<bool> other_delivery_started{true};
        std::atomic<std::uint32_t> uninitialize_result{~0u};
        tearer.on_call = [&](const pk_test::observed&) {
            if (torn_down.exchange(true))
                return;
            // A second notification for the same client; with several
            // delivery threads, wait until another thread is inside that
            // delivery (its first log line), so that it waits for
            // observer_lock while this one tears the client down.
            if (c.delivery_threads > 1)
                fennet_pause_next_call(fennet_call_log_write, entered.handle, resume.handle);
            push_once(c.callback);
            if (c.delivery_threads > 1) {
                other_delivery_started = ::WaitForSingleObject(entered.handle, 30000) == 0;
                fennet_pause_next_call(fennet_call_other, nullptr, nullptr);
                ::SetEvent(resume.handle);
            }
            uninitialize_result = tear_down<Side>(c.action, plugin, view, *dll);
        };
        ASSERT_TRUE(view->add_observer(&tearer, 1));
        if (c.observers == 2) {
            ASSERT_TRUE(view->add_observer(&second, 2));
        }

        push_once(c.callback);
        korvex_control_flush();

        ASSERT_TRUE(torn_down);
        EXPECT_TRUE(other_delivery_started) << "no second delivery ran beside the first";
        EXPECT_EQ(tearer.count(), 1u) << "an observer was called after the tear-down returned";
        EXPECT_EQ(second.count(), 0u) << "the fan-out went on after the tear-down";
        EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
        EXPECT_EQ(korvex_control_live_references(), 0);
        EXPECT_EQ(fennet_misuse_count(), 0) << "a line was written after the logging tear-down";

        if (c.action == teardown::uninitialize_communication) {
            EXPECT_EQ(uninitialize_result, 0u);
            // Bound again, the client delivers again.
            ASSERT_EQ(view->initialize_communication("proxy"), error_success);
            push_once(c.callback);
            korvex_control_flush();
            EXPECT_EQ(tearer.count(), 2u);
            EXPECT_EQ(second.count(), c.observers == 2 ? 1u : 0u);
            EXPECT_EQ(view->uninitialize_communication(), error_success);
        }
        if (c.action != teardown::destroy) {
            EXPECT_EQ(fennet_call_count("LogDeinit"), 0) << "the plug-in still holds the logging";
        }
        finish_tear_down<Side>(c.action, plugin, *dll);
        korvex_control_flush();
        for (const char* call : {"LogInit", "LogDeinit", "LogUninitDeskMetrics", "LogRemoveModule"})
            EXPECT_EQ(fennet_call_count(call), 1) << call;
        EXPECT_EQ(fennet_misuse_count(), 0);
    }

    pk_test::fake_host host;
    std::unique_ptr<pk_test::plugin_dll> dll;
};

// A failed ASSERT inside run() leaves only that function; TearDown still flushes the bus and makes
// its checks.
TEST_P(TearDownInCallback, EndsTheClientSafely) {
    if (GetParam().plugin == which_plugin::app)
        run<app_side>();
    else
        run<core_side>();
}

INSTANTIATE_TEST_SUITE_P(EveryWay, TearDownInCallback, ::testing::ValuesIn(all_cases()), case_name);

// A tear-down from inside a callback waits for no other delivery: the bus
// delivers on the pushing thread, whose observer ends the plug-in while a
// second delivery of the same subscription is held on a bus thread inside
// the library, before it takes the observer lock. The push must return
// while that delivery is still held (were the pushing thread to unsubscribe
// on leaving the library, the bus would make it wait for the held one, and
// the held one is let go only after the push has returned); the held one,
// let go, reaches nobody, and the last to leave ends the subscription.
struct held_case {
    which_plugin plugin;
    teardown action;
};

std::string held_case_name(const ::testing::TestParamInfo<held_case>& info) {
    static const char* const actions[] = {"UnInit", "DaloDestroyObject",
                                          "UninitializeCommunication"};
    return std::string(info.param.plugin == which_plugin::app ? "App" : "Core") +
           actions[static_cast<int>(info.param.action)];
}

class TearDownBesideAHeldDelivery : public ::testing::TestWithParam<held_case> {
protected:
    void SetUp() override {
        korvex_control_reset();
        korvex_control_set_delivery_threads(1);
        korvex_control_set_inline_delivery(1);
        fennet_reset();
        dll = std::make_unique<pk_test::plugin_dll>();
    }

    void TearDown() override {
        korvex_control_flush();
        EXPECT_EQ(korvex_control_live_references(), 0);
        EXPECT_EQ(korvex_control_misuse_count(), 0u);
        dll.reset();
    }

    template <typename Side>
    void run() {
        const held_case& c = GetParam();
        pk_test::watchdog dog(held_case_name({c, 0}), nullptr);
        IServPlugin* plugin = dll->create(Side::name);
        ASSERT_EQ(plugin->Init(&host), error_success);
        auto* view = static_cast<typename Side::view*>(plugin->GetInterface(&Side::iid));
        ASSERT_EQ(view->initialize_communication("proxy"), error_success);

        typename Side::observer tearer;
        pk_test::win_event held_inside;
        pk_test::win_event let_go;
        tearer.on_call = [&](const pk_test::observed& seen) {
            if (seen.event != "type")
                return;
            // Queued while deliveries are held, it goes to the bus thread
            // also while the bus delivers inline.
            fennet_pause_next_line(L"Message received: method = proxy_usage_state_changed",
                                   held_inside.handle, let_go.handle);
            korvex_control_hold_deliveries(1);
            push_once(which_callback::state);
            korvex_control_hold_deliveries(0);
            dog.wait(held_inside.handle, "the second delivery to be held");
            EXPECT_EQ(tear_down<Side>(c.action, plugin, view, *dll), error_success);
        };
        ASSERT_TRUE(view->add_observer(&tearer, 1));

        // Delivered on this thread, inside the push; it returns only if the
        // library's leaving waits for nobody.
        pk_test::worker pusher([] { push_once(which_callback::type); });
        dog.join(pusher, "the push whose observer tore the plug-in down");
        ::SetEvent(let_go.handle);
        korvex_control_flush();

        EXPECT_EQ(tearer.count(), 1u) << "the held delivery reached an observer";
        EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u) << "a subscription was left";
        finish_tear_down<Side>(c.action, plugin, *dll);
        korvex_control_flush();
        EXPECT_EQ(fennet_call_count("LogDeinit"), 1);
        EXPECT_EQ(fennet_misuse_count(), 0);
    }

    pk_test::fake_host host;
    std::unique_ptr<pk_test::plugin_dll> dll;
};

TEST_P(TearDownBesideAHeldDelivery, ReturnsWithoutWaitingForIt) {
    if (GetParam().plugin == which_plugin::app)
        run<app_side>();
    else
        run<core_side>();
}

INSTANTIATE_TEST_SUITE_P(EveryWay, TearDownBesideAHeldDelivery,
                         ::testing::Values(held_case{which_plugin::app, teardown::uninit},
                                           held_case{which_plugin::app, teardown::destroy},
                                           held_case{which_plugin::core, teardown::uninit},
                                           held_case{which_plugin::core, teardown::destroy},
                                           held_case{which_plugin::core,
                                                     teardown::uninitialize_communication}),
                         held_case_name);

} // namespace
