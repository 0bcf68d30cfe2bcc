// The sample host's request relay where observers that make requests
// themselves deadlock: a bus that delivers on the calling thread and on
// threads of its own at the same time, and observers of both plug-ins that
// answer notifications with a request of the app plug-in. Made inside the
// callbacks, those requests close a cycle of the two clients' observer
// locks; handed to the relay, every one runs, once, and nothing hangs.
//
// The host's own pieces (proxy_korvex_proxyhost_parts: its plug-in session,
// observers, answers and relay) run in this process, so that the test can
// steer the bus and read its counts. The test loads proxy_korvex.dll first,
// with its frees poisoned; the session's LoadLibraryW then gets the same
// module, and the poisoning covers everything the session does with it.

#include "notification_queue.h"
#include "observer_answers.h"
#include "plugin_session.h"
#include "request_relay.h"

#include "support/plugin_dll.h"
#include "support/watchdog.h"
#include "support/win_event.h"

#include <fennet_control.h>
#include <korvex_control.h>
#include <korvex_property_fill.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using proxyhost::app_request;

constexpr std::uint32_t rounds = 20;
constexpr std::uint32_t batch = 50; // notifications pushed per hold, and per inline run

// Both observers answer each usage-state notification with this; its own
// proxy_type_changed is not answered.
constexpr app_request answer_with{app_request::call::set_proxy_type, 1};
constexpr const char* answered = "proxy_usage_state_changed";

// A proxy_usage_state_changed with the service's envelope.
std::vector<korvex_property> usage_notification(std::int64_t state) {
    std::vector<korvex_property> properties(4);
    korvex_devkit::fill_property(properties[0], "module", std::string("proxy"));
    korvex_devkit::fill_property(properties[1], "version", std::int64_t{1});
    korvex_devkit::fill_property(properties[2], "method", std::string(answered));
    korvex_devkit::fill_property(properties[3], "state", state);
    return properties;
}

// How many notifications of each name reached an observer, by plug-in:
// "app proxy_type_changed" and so on.
std::map<std::string, std::uint64_t> tally(const std::vector<proxyhost::notification>& arrived) {
    std::map<std::string, std::uint64_t> counts;
    for (const auto& item : arrived)
        ++counts[item.plugin + " " + item.name];
    return counts;
}

// The parameter: the bus's delivery threads, which run beside the
// deliveries made inline on the pushing thread and on the relay's.
class RequestRelay : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override {
        korvex_control_reset();
        fennet_reset();
        dll = std::make_unique<pk_test::plugin_dll>();
        korvex_control_set_delivery_threads(GetParam());
        korvex_control_set_inline_delivery(1);
        ASSERT_EQ(session.set_up("proxy", pk_test::program_folder() / L"proxy_korvex.dll"), 0);
        ASSERT_NE(session.app(), nullptr);
        requests_before = korvex_control_calls(korvex_call_service_request);
    }

    void TearDown() override {
        // Open whatever a case left shut, or the relay's stop would wait for it.
        ::SetEvent(gate.handle);
        EXPECT_EQ(session.tear_down(), 0) << "a step of the session's tear-down was unexpected";
        korvex_control_flush();
        EXPECT_EQ(korvex_control_live_references(), 0) << "a message reference was not released";
        EXPECT_EQ(korvex_control_misuse_count(), 0u) << "a message was used after its release";
    }

    void push(pk_test::watchdog& dog) {
        const auto properties = usage_notification(pushed % 2);
        EXPECT_EQ(korvex_control_push_properties("proxy", properties.data(),
                                                 static_cast<std::uint32_t>(properties.size())),
                  0);
        ++pushed;
        dog.progress();
    }

    // The bus and the relay waited for in turn, until a wait for the relay
    // finds nothing run: what the sample host's commands do.
    void settle(pk_test::watchdog& dog) {
        korvex_control_flush();
        while (session.relay().drain() != 0) {
            dog.progress();
            korvex_control_flush();
        }
    }

    void dump(std::FILE* out) {
        const auto counts = session.relay().counts();
        std::fprintf(
            out,
            "%u delivery threads; pushed %llu; relay: %llu handed, %llu run; bus: %llu "
            "deliveries, %llu requests served, %lld references live\n",
            static_cast<unsigned>(GetParam()), static_cast<unsigned long long>(pushed.load()),
            static_cast<unsigned long long>(counts.handed),
            static_cast<unsigned long long>(counts.run),
            static_cast<unsigned long long>(korvex_control_calls(korvex_call_delivery)),
            static_cast<unsigned long long>(korvex_control_calls(korvex_call_service_request)),
            static_cast<long long>(korvex_control_live_references()));
    }

    // Every relayed request ran once, returned 0, and reached the service
    // once; `per_observer` were handed by each plug-in's observer.
    void expect_each_ran_once(const std::vector<proxyhost::relayed_request>& ran,
                              std::uint64_t per_observer) {
        std::map<std::string, std::uint64_t> by_observer;
        std::uint64_t failed = 0;
        for (const auto& request : ran) {
            ++by_observer[request.asked_by];
            failed += request.result != 0 || request.call != answer_with.describe() ? 1 : 0;
        }
        EXPECT_EQ(by_observer["app"], per_observer);
        EXPECT_EQ(by_observer["core"], per_observer);
        EXPECT_EQ(failed, 0u) << "relayed requests that were not set_proxy_type(1) returning 0";
        EXPECT_EQ(korvex_control_calls(korvex_call_service_request) - requests_before,
                  2 * per_observer);
    }

    // First, last: it is still loaded when the session frees its own load.
    std::unique_ptr<pk_test::plugin_dll> dll;
    // A request that holds the relay until the case lets it go; before the
    // session, so that it is still open while the session stops the relay.
    pk_test::win_event gate;
    proxyhost::notification_queue queue;
    proxyhost::plugin_session session{queue};
    std::atomic<std::uint64_t> pushed{0};
    std::uint64_t requests_before = 0;
};

TEST_P(RequestRelay, ObserversOfBothPlugInsAnswerEveryNotificationWithoutADeadlock) {
    pk_test::watchdog dog("request relay", [this](std::FILE* out) { dump(out); });
    session.answers().answer(answered, answer_with);
    // Each round queues a batch for the delivery threads, lets them go and
    // pushes another batch inline while they deliver the first, so that
    // fan-outs of both clients run on this thread and on the bus's at once,
    // and their observers' answers with them.
    for (std::uint32_t round = 0; round < rounds; ++round) {
        korvex_control_hold_deliveries(1);
        for (std::uint32_t i = 0; i < batch; ++i)
            push(dog);
        korvex_control_hold_deliveries(0);
        for (std::uint32_t i = 0; i < batch; ++i)
            push(dog);
    }
    settle(dog);

    const std::uint64_t notifications = pushed.load();
    const auto counts = session.relay().counts();
    EXPECT_EQ(counts.handed, 2 * notifications) << "each observer answers each notification";
    EXPECT_EQ(counts.run, counts.handed);
    expect_each_ran_once(session.answers().take(), notifications);
    // Each pushed notification reached both observers, and so did each
    // relayed request's proxy_type_changed.
    const std::map<std::string, std::uint64_t> expected{
        {"app proxy_usage_state_changed", notifications},
        {"core proxy_usage_state_changed", notifications},
        {"app proxy_type_changed", 2 * notifications},
        {"core proxy_type_changed", 2 * notifications}};
    EXPECT_EQ(tally(queue.take()), expected);
}

TEST_P(RequestRelay, RequestsStillHandedAtTearDownRunWhileThePlugInsAreBoundAndNoneAfter) {
    pk_test::watchdog dog("request relay tear-down", [this](std::FILE* out) { dump(out); });
    session.answers().answer(answered, answer_with);
    // The relay is kept busy until the tear-down begins, so every answer
    // is still queued then.
    ASSERT_TRUE(session.relay().hand([this] { ::WaitForSingleObject(gate.handle, INFINITE); }));
    for (std::uint32_t i = 0; i < batch; ++i)
        push(dog);
    korvex_control_flush();
    EXPECT_EQ(session.relay().counts().handed, 2 * pushed.load() + 1);

    ::SetEvent(gate.handle);
    EXPECT_EQ(session.tear_down(), 0);
    const auto counts = session.relay().counts();
    EXPECT_EQ(counts.run, counts.handed);
    expect_each_ran_once(session.answers().take(), pushed.load());
    EXPECT_FALSE(session.relay().hand([] {})) << "the relay took a request after its stop";
}

std::string threads_name(const ::testing::TestParamInfo<std::uint32_t>& param) {
    return std::to_string(param.param) + "Threads";
}

INSTANTIATE_TEST_SUITE_P(DeliveryThreads, RequestRelay, ::testing::Values(2u, 4u), threads_name);

} // namespace
