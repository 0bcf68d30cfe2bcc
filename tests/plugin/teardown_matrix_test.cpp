// Every way a host can end a plug-in from inside one of its observers, over
// the whole space: which plug-in, how the observer's call is nested (in a
// delivery of its own, in a delivery that its own request or message caused,
// inside the library's own call of set_callback, succeeding or failing
// afterwards, send or post), which
// tear-down, and how the bus delivers (inline on the caller's thread, on one
// thread, on two threads with a second delivery of the same client waiting
// for the first). The DLL's freed memory is filled with a pattern, so that a
// use after free fails the case instead of passing on stale contents, and a
// hang fails it through the watchdog with a picture of where it stood.
//
// A DLL torn down from inside a callback pins itself, so this is a program
// of its own.

#include "support/bus_messages.h"
#include "support/host_fixture.h"
#include "support/poisoned_frees.h"
#include "support/recording_observer.h"
#include "support/watchdog.h"
#include "support/win_event.h"

#include <proxy_korvex/result_codes.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::property;

enum class plugin_kind { app, core };
enum class nesting {
    none,
    request,
    host_message,
    in_set_callback,
    in_failing_set_callback,
    in_send_post
};
enum class teardown { uninit, destroy, unbind, unbind_rebind_uninit };
enum class delivery { inline_on_caller, one_thread, two_threads_held, inline_two_threads_held };

struct matrix_case {
    plugin_kind plugin;
    nesting nested;
    teardown action;
    delivery mode;
};

std::string case_name(const ::testing::TestParamInfo<matrix_case>& info) {
    static const char* const plugins[] = {"App", "Core"};
    static const char* const nestings[] = {"Direct",
                                           "InRequestsDelivery",
                                           "InHostMessagesDelivery",
                                           "InsideSetCallback",
                                           "InsideFailingSetCallback",
                                           "InsideSendOrPost"};
    static const char* const actions[] = {"UnInit", "DaloDestroyObject", "Unbind",
                                          "UnbindRebindUnInit"};
    static const char* const modes[] = {"Inline", "OneThread", "TwoThreadsOneHeld",
                                        "InlineTwoThreadsOneHeld"};
    const matrix_case& c = info.param;
    return std::string(plugins[static_cast<int>(c.plugin)]) + nestings[static_cast<int>(c.nested)] +
           actions[static_cast<int>(c.action)] + modes[static_cast<int>(c.mode)];
}

// The whole product. The application client keeps its subscription through
// uninitialize_communication, so only the core plug-in has the two
// tear-downs by unbinding.
std::vector<matrix_case> every_case() {
    std::vector<matrix_case> cases;
    for (plugin_kind plugin : {plugin_kind::app, plugin_kind::core})
        for (nesting nested :
             {nesting::none, nesting::request, nesting::host_message, nesting::in_set_callback,
              nesting::in_failing_set_callback, nesting::in_send_post})
            for (teardown action : {teardown::uninit, teardown::destroy, teardown::unbind,
                                    teardown::unbind_rebind_uninit})
                for (delivery mode :
                     {delivery::inline_on_caller, delivery::one_thread, delivery::two_threads_held,
                      delivery::inline_two_threads_held}) {
                    const bool unbinding =
                        action == teardown::unbind || action == teardown::unbind_rebind_uninit;
                    if (unbinding && plugin == plugin_kind::app)
                        continue;
                    cases.push_back({plugin, nested, action, mode});
                }
    return cases;
}

bool holds_second(delivery mode) {
    return mode == delivery::two_threads_held || mode == delivery::inline_two_threads_held;
}

// The notifications of a case; each carries a value of its own, so that a
// notification reaching an observer twice shows.
constexpr std::int32_t pushed_type = 1;    // pushed by the test
constexpr std::int32_t requested_type = 2; // the service's answer to the request
constexpr std::int32_t armed_type = 0;     // delivered inside a call of the bus
constexpr std::int32_t held_state = 1;     // the second delivery held waiting

std::vector<korvex_property> type_notification(std::int32_t type) {
    return pk_test::control_properties(
        pk_test::notification("proxy_type_changed", {{"type", std::int64_t{type}}}));
}

// Every observer call of the case, numbered in the order they began.
struct call_log {
    struct entry {
        int observer;
        std::string event;
        std::int32_t value;
        std::uint64_t number;
    };

    std::uint64_t add(int observer, const pk_test::observed& seen) {
        const std::lock_guard lock(mutex);
        entries.push_back({observer, seen.event, seen.value, ++last});
        return last;
    }
    std::vector<entry> all() {
        const std::lock_guard lock(mutex);
        return entries;
    }

    std::mutex mutex;
    std::vector<entry> entries;
    std::uint64_t last = 0;
};

class TearDownMatrix : public ::testing::TestWithParam<matrix_case> {
protected:
    void SetUp() override {
        korvex_control_reset();
        fennet_reset();
        const matrix_case& c = GetParam();
        korvex_control_set_delivery_threads(holds_second(c.mode) ? 2 : 1);
        korvex_control_set_inline_delivery(c.mode == delivery::inline_on_caller ||
                                                   c.mode == delivery::inline_two_threads_held
                                               ? 1
                                               : 0);
        dll = std::make_unique<pk_test::plugin_dll>(); // its frees poisoned
    }

    void TearDown() override {
        korvex_control_flush();
        EXPECT_EQ(korvex_control_live_references(), 0) << "a message reference was not released";
        EXPECT_EQ(korvex_control_misuse_count(), 0u) << "a message was used after its release";
        dll.reset();
    }

    template <typename View, typename Observer>
    void run(const wchar_t* name, const GUID& iid);

    // The tearer's first call, when the case nests: makes the notification
    // that reaches it again.
    void cause_nested_delivery(iclient_app* requester) {
        if (GetParam().nested == nesting::request) {
            EXPECT_EQ(requester->set_proxy_type(requested_type), error_success);
            return;
        }
        pk_test::push(
            pk_test::notification("proxy_type_changed", {{"type", std::int64_t{requested_type}}}));
    }

    // With two delivery threads: a second delivery of the same client runs
    // on the other thread and is held at its first line, then let go to wait
    // for the delivery that is tearing down. Queued while deliveries are
    // held, it goes to a delivery thread also when the bus delivers inline.
    void hold_second_delivery() {
        fennet_pause_next_line(L"Message received: method = proxy_usage_state_changed",
                               entered.handle, resume.handle);
        korvex_control_hold_deliveries(1);
        pk_test::push(pk_test::notification("proxy_usage_state_changed",
                                            {{"state", std::int64_t{held_state}}}));
        korvex_control_hold_deliveries(0);
        second_delivery_held = ::WaitForSingleObject(entered.handle, 30000) == WAIT_OBJECT_0;
        fennet_pause_next_line(nullptr, nullptr, nullptr);
        ::SetEvent(resume.handle);
    }

    void step(const char* what) {
        {
            const std::lock_guard lock(steps_mutex);
            steps.emplace_back(what);
        }
        dog->progress();
    }
    void dump(std::FILE* out) {
        const std::lock_guard lock(steps_mutex);
        std::fprintf(out, "steps of %s:\n", case_name({GetParam(), 0}).c_str());
        for (const std::string& s : steps)
            std::fprintf(out, "  %s\n", s.c_str());
    }

    std::unique_ptr<pk_test::plugin_dll> dll;
    std::unique_ptr<pk_test::watchdog> dog;
    pk_test::fake_host host;
    call_log calls;
    std::atomic<bool> second_delivery_held{true};
    // The held delivery's events. They outlive the case's flush: the held
    // thread may still be waking from `resume` when the tearer goes on, and
    // a handle closed under a wait leaves that wait stuck.
    pk_test::win_event entered;
    pk_test::win_event resume;
    std::mutex steps_mutex;
    std::vector<std::string> steps;
};

template <typename View, typename Observer>
void TearDownMatrix::run(const wchar_t* name, const GUID& iid) {
    const matrix_case& c = GetParam();
    dog = std::make_unique<pk_test::watchdog>(case_name({c, 0}),
                                              [this](std::FILE* out) { dump(out); });

    IServPlugin* plugin = dll->create(name);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->Init(&host), error_success);
    auto* view = static_cast<View*>(plugin->GetInterface(&iid));
    ASSERT_NE(view, nullptr);

    // The application plug-in that a core observer's request goes through.
    // Bound without a subscription of its own, so that no delivery but the
    // core client's runs on the bus's threads.
    IServPlugin* helper = nullptr;
    iclient_app* requester = nullptr;
    if constexpr (std::is_same_v<View, iclient_app>) {
        requester = view;
    } else if (c.nested == nesting::request) {
        helper = dll->create(app_plugin_name);
        ASSERT_EQ(helper->Init(&host), error_success);
        requester = static_cast<iclient_app*>(helper->GetInterface(&iid_iclient_app));
        const korvex_fault no_subscription{korvex_step_subscribe_null, 0, nullptr, 0, 0, 1};
        korvex_control_add_fault(&no_subscription);
        ASSERT_EQ(requester->initialize_communication("proxy"), error_connection_unavail);
    }

    Observer tearer;
    Observer after;
    std::atomic<bool> torn{false};
    std::atomic<bool> nested_caused{false};
    std::atomic<std::uint64_t> torn_at{0};
    std::atomic<std::uint32_t> unbind_result{~0u};
    std::atomic<std::uint32_t> rebind_result{~0u};
    std::atomic<int> tear_downs{0};
    const bool nests = c.nested == nesting::request || c.nested == nesting::host_message;

    tearer.on_call = [&](const pk_test::observed& seen) {
        calls.add(0, seen);
        if (torn)
            return;
        if (nests && !nested_caused.exchange(true)) {
            step("tearer: causing the nested delivery");
            cause_nested_delivery(requester);
            return;
        }
        if (tear_downs++ != 0)
            return;
        if (holds_second(c.mode)) {
            step("tearer: holding a second delivery");
            hold_second_delivery();
        }
        step("tearer: tearing down");
        switch (c.action) {
        case teardown::uninit:
            plugin->UnInit();
            break;
        case teardown::destroy:
            dll->destroy(name, plugin);
            break;
        case teardown::unbind:
            unbind_result = view->uninitialize_communication();
            break;
        case teardown::unbind_rebind_uninit:
            unbind_result = view->uninitialize_communication();
            rebind_result = view->initialize_communication("proxy");
            // Delivered (inline) or dropped, it must not come twice: once
            // through the new subscription, never through the old one.
            pk_test::push(pk_test::notification("proxy_settings_changed"));
            plugin->UnInit();
            break;
        }
        {
            // Every call that began before this point is numbered below it.
            const std::lock_guard lock(calls.mutex);
            torn_at = calls.last;
        }
        torn = true;
        step("tearer: torn down");
    };
    after.on_call = [&](const pk_test::observed& seen) { calls.add(1, seen); };
    ASSERT_TRUE(view->add_observer(&tearer, 1));
    ASSERT_TRUE(view->add_observer(&after, 2));

    // The call that starts it all, and returns.
    step("trigger");
    switch (c.nested) {
    case nesting::none:
    case nesting::request:
    case nesting::host_message:
        ASSERT_EQ(view->initialize_communication("proxy"), error_success);
        pk_test::push(
            pk_test::notification("proxy_type_changed", {{"type", std::int64_t{pushed_type}}}));
        break;
    case nesting::in_set_callback:
    case nesting::in_failing_set_callback: {
        // Failing, set_callback has delivered the armed notification and
        // then returns an error: the binding fails after the tear-down.
        const bool fails = c.nested == nesting::in_failing_set_callback;
        const korvex_fault refused{korvex_step_set_callback_code, 5, nullptr, 0, 0, 1};
        if (fails)
            korvex_control_add_fault(&refused);
        const std::vector<korvex_property> armed = type_notification(armed_type);
        ASSERT_EQ(korvex_control_deliver_inside(korvex_call_set_callback, "proxy", armed.data(),
                                                static_cast<std::uint32_t>(armed.size())),
                  0);
        EXPECT_EQ(view->initialize_communication("proxy"),
                  fails ? error_connection_unavail : error_success);
        break;
    }
    case nesting::in_send_post: {
        ASSERT_EQ(view->initialize_communication("proxy"), error_success);
        const std::vector<korvex_property> armed = type_notification(armed_type);
        if constexpr (std::is_same_v<View, iclient_app>) {
            ASSERT_EQ(korvex_control_deliver_inside(korvex_call_post, "proxy", armed.data(),
                                                    static_cast<std::uint32_t>(armed.size())),
                      0);
            EXPECT_EQ(view->set_proxy_type(requested_type), error_success);
        } else {
            ASSERT_EQ(korvex_control_deliver_inside(korvex_call_send, "proxy", armed.data(),
                                                    static_cast<std::uint32_t>(armed.size())),
                      0);
            std::int32_t type = -1;
            // Answered or not (the client may be gone before its reply is
            // read), the call returns.
            (void)view->get_proxy_type(&type);
        }
        break;
    }
    }
    step("trigger returned");
    korvex_control_flush();
    step("flushed");

    ASSERT_TRUE(torn) << "the tear-down never ran";
    EXPECT_TRUE(second_delivery_held) << "no second delivery was held beside the first";
    if (c.action == teardown::unbind || c.action == teardown::unbind_rebind_uninit) {
        EXPECT_EQ(unbind_result, error_success);
    }
    if (c.action == teardown::unbind_rebind_uninit) {
        EXPECT_EQ(rebind_result, error_success);
    }

    // Nothing reached an observer once the tear-down had returned, and no
    // notification reached an observer twice.
    std::map<std::pair<int, std::string>, std::vector<std::int32_t>> seen;
    for (const call_log::entry& e : calls.all()) {
        EXPECT_LE(e.number, torn_at.load()) << "observer " << e.observer << " got " << e.event
                                            << " " << e.value << " after the tear-down returned";
        std::vector<std::int32_t>& values = seen[{e.observer, e.event}];
        for (std::int32_t v : values)
            EXPECT_NE(v, e.value) << "observer " << e.observer << " got " << e.event << " " << v
                                  << " twice";
        values.push_back(e.value);
    }
    // The held delivery was of the ended subscription.
    for (int observer : {0, 1}) {
        const std::pair<int, std::string> held{observer, "state"};
        EXPECT_TRUE(seen[held].empty()) << "the held delivery reached observer " << observer;
    }

    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u) << "a subscription was left";
    EXPECT_EQ(korvex_control_live_references(), 0) << "a message reference was left";
    EXPECT_EQ(fennet_misuse_count(), 0) << "a line was written after the logging's tear-down";

    // Unbound only, the plug-in binds again and delivers to both observers
    // once more.
    if (c.action == teardown::unbind) {
        EXPECT_EQ(fennet_call_count("LogDeinit"), 0) << "the plug-in still holds the logging";
        ASSERT_EQ(view->initialize_communication("proxy"), error_success);
        const std::size_t before_tearer = tearer.count();
        const std::size_t before_after = after.count();
        pk_test::push_notification("proxy_settings_changed");
        EXPECT_EQ(tearer.count(), before_tearer + 1);
        EXPECT_EQ(after.count(), before_after + 1);
        EXPECT_EQ(view->uninitialize_communication(), error_success);
        plugin->UnInit();
    }
    if (c.action != teardown::destroy) {
        EXPECT_EQ(fennet_call_count("LogDeinit"), 0) << "the plug-in still holds the logging";
        dll->destroy(name, plugin);
    }
    if (helper != nullptr) {
        EXPECT_EQ(fennet_call_count("LogDeinit"), 0) << "the helper still holds the logging";
        EXPECT_EQ(requester->uninitialize_communication(), error_success);
        helper->UnInit();
        dll->destroy(app_plugin_name, helper);
    }
    korvex_control_flush();
    step("all gone");
    // The logging went once, with the last object.
    for (const char* call : {"LogInit", "LogDeinit", "LogUninitDeskMetrics", "LogRemoveModule"})
        EXPECT_EQ(fennet_call_count(call), 1) << call;
    EXPECT_EQ(fennet_misuse_count(), 0);
    EXPECT_GT(pk_test::poisoned_frees::filled(), 0u) << "no freed block was filled";
    dog.reset();
}

TEST_P(TearDownMatrix, EndsTheClientSafely) {
    if (GetParam().plugin == plugin_kind::app)
        run<iclient_app, pk_test::app_observer>(app_plugin_name, iid_iclient_app);
    else
        run<iclient_core, pk_test::core_observer>(core_plugin_name, iid_iclient_core);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, TearDownMatrix, ::testing::ValuesIn(every_case()), case_name);

} // namespace
