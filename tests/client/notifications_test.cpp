// Notifications pushed on the channel, as the proxy service sends them, and
// what reaches the observers of both clients and the log.

#include "support/bus_messages.h"
#include "support/delivery_modes.h"
#include "support/host_fixture.h"
#include "support/recording_observer.h"

#include <proxy_korvex/result_codes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::message_texts;
using pk_test::observed;
using pk_test::property;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using props = std::vector<property>;

props proxy_changed_props(std::int64_t type = 1) {
    return {{"type", type},
            {"id", std::int64_t{5}},
            {"port", std::int64_t{3128}},
            {"ip", std::wstring(L"10.1.2.3")},
            {"user_name", std::wstring(pk_test::secret_user)},
            {"password", std::wstring(pk_test::secret_password)}};
}

// Works on its own copy of the list, so the caller's stays whole. A name that is not in the list
// changes nothing, and a misspelt one would then leave the message valid.
props without(props all, const std::string& name) {
    std::erase_if(all, [&](const property& p) { return p.name == name; });
    return all;
}

// Overwrites in place and keeps the order of the list. A property whose name is absent is not
// added.
props replaced(props all, property p) {
    for (property& existing : all)
        if (existing.name == p.name)
            existing = p;
    return all;
}

class Notifications : public pk_test::observed_host_fixture {
protected:
    void SetUp() override {
        observed_host_fixture::SetUp();
        // Has to follow the base set-up: the tests compare the log exactly, some expecting it to
        // be empty, so nothing written while the fixture was being prepared may remain in it.
        fennet_reset();
    }
};

// Every case that does not need a second thread runs in both delivery modes.
class NotificationsBy : public pk_test::in_each_delivery_mode<Notifications> {};
PK_INSTANTIATE_DELIVERY_MODES(NotificationsBy);

// Pushes one notification per row and compares what each client's observer gained from it. For a
// refused row it also checks the failure line in the log.
TEST_P(NotificationsBy, WhatReachesTheObservers) {
    struct Case {
        const char* what;
        const char* method;
        props properties;
        std::vector<observed> expected; // empty: refused
        std::wstring failure;           // the failure line both clients write
    };
    // One unit more than the longest ip that is delivered: the last two rows pin the limit by
    // refusing 260 units and accepting 259.
    const std::wstring long_ip(260, L'1');
    // proxy_type_changed takes types 0 to 2 and judges the value after cutting it to 32 bits: 2^32
    // + 1 = 4294967297 keeps only its low part, 1, and is delivered as 1. proxy_changed has no
    // such range check, so type 7 reaches the observers. A property of the wrong kind, such as
    // text for a number, is reported in the same words as a missing one.
    const Case cases[] = {
        {.what = "settings",
         .method = "proxy_settings_changed",
         .properties = {},
         .expected = {{"settings"}},
         .failure = L""},
        {.what = "settings with extra properties",
         .method = "proxy_settings_changed",
         .properties = {{"type", std::int64_t{9}}, {"ip", std::wstring(L"x")}},
         .expected = {{"settings"}},
         .failure = L""},
        {.what = "type 0",
         .method = "proxy_type_changed",
         .properties = {{"type", std::int64_t{0}}},
         .expected = {{"type", 0}},
         .failure = L""},
        {.what = "type 2",
         .method = "proxy_type_changed",
         .properties = {{"type", std::int64_t{2}}},
         .expected = {{"type", 2}},
         .failure = L""},
        {.what = "type 2^32+1 is 1",
         .method = "proxy_type_changed",
         .properties = {{"type", (std::int64_t{1} << 32) + 1}},
         .expected = {{"type", 1}},
         .failure = L""},
        {.what = "type 3",
         .method = "proxy_type_changed",
         .properties = {{"type", std::int64_t{3}}},
         .expected = {},
         .failure = L"Invalid proxy type: 3"},
        {.what = "type -1",
         .method = "proxy_type_changed",
         .properties = {{"type", std::int64_t{-1}}},
         .expected = {},
         .failure = L"Invalid proxy type: -1"},
        {.what = "type as text",
         .method = "proxy_type_changed",
         .properties = {{"type", std::wstring(L"1")}},
         .expected = {},
         .failure = L"Property not found: type"},
        {.what = "type missing",
         .method = "proxy_type_changed",
         .properties = {},
         .expected = {},
         .failure = L"Property not found: type"},
        {.what = "state 1",
         .method = "proxy_usage_state_changed",
         .properties = {{"state", std::int64_t{1}}},
         .expected = {{"state", 1}},
         .failure = L""},
        {.what = "state 2",
         .method = "proxy_usage_state_changed",
         .properties = {{"state", std::int64_t{2}}},
         .expected = {},
         .failure = L"Invalid proxy usage state: 2"},
        {.what = "state as 8-bit text",
         .method = "proxy_usage_state_changed",
         .properties = {{"state", std::string("1")}},
         .expected = {},
         .failure = L"Property not found: state"},
        {.what = "proxy with type 7",
         .method = "proxy_changed",
         .properties = proxy_changed_props(7),
         .expected = {{"proxy", 7}},
         .failure = L""},
        {.what = "proxy without password",
         .method = "proxy_changed",
         .properties = without(proxy_changed_props(), "password"),
         .expected = {},
         .failure = L"Property not found: password"},
        {.what = "proxy without ip",
         .method = "proxy_changed",
         .properties = without(proxy_changed_props(), "ip"),
         .expected = {},
         .failure = L"Property not found: ip"},
        {.what = "proxy with port as text",
         .method = "proxy_changed",
         .properties = replaced(proxy_changed_props(), {"port", std::wstring(L"80")}),
         .expected = {},
         .failure = L"Property not found: port"},
        {.what = "proxy with an ip of 260 units",
         .method = "proxy_changed",
         .properties = replaced(proxy_changed_props(), {"ip", long_ip}),
         .expected = {},
         .failure = L"Property too long: ip"},
        {.what = "proxy with an ip of 259 units",
         .method = "proxy_changed",
         .properties = replaced(proxy_changed_props(), {"ip", std::wstring(259, L'2')}),
         .expected = {{"proxy", 1}},
         .failure = L""},
    };
    for (const Case& c : cases) {
        // Keeps the count of failure lines below to this row's own.
        fennet_reset();
        // The observers collect events over all rows and are never emptied, so the sizes before
        // the push mark where this row's events begin.
        const std::size_t app_before = app_seen.count();
        const std::size_t core_before = core_seen.count();
        pk_test::push_notification(c.method, c.properties);

        const auto app_events = app_seen.events();
        const auto core_events = core_seen.events();
        // Only the tail added by this row is compared. With an empty expectation the tail must be
        // empty too, which is how a refusal shows.
        EXPECT_EQ(std::vector<observed>(app_events.begin() + app_before, app_events.end()),
                  c.expected)
            << c.what;
        EXPECT_EQ(std::vector<observed>(core_events.begin() + core_before, core_events.end()),
                  c.expected)
            << c.what;
        // Rows that are delivered have no failure text and skip the log check.
        if (c.failure.empty())
            continue;
        int failures = 0;
        for (const pk_test::log_line& line : pk_test::message_lines())
            if (line.level == 4) {
                // Any line of level 4 has to carry this exact text, so a second, different failure
                // for the same message would be caught as well.
                EXPECT_EQ(line.text, c.failure) << c.what;
                ++failures;
            }
        // One line from each of the two clients. Without this count the loop above would pass when
        // no failure line was written at all.
        EXPECT_EQ(failures, 2) << c.what;
    }
}

TEST_P(NotificationsBy, ProxyRecordIsFreshAndSharedByAllObservers) {
    pk_test::app_observer second;
    // Id 1 is already taken by the fixture's own observer on this client.
    ASSERT_TRUE(app->add_observer(&second, 2));
    pk_test::push_notification("proxy_changed", proxy_changed_props(7));
    // A second one without credentials must not keep the first one's.
    pk_test::push_notification(
        "proxy_changed", replaced(replaced(proxy_changed_props(1), {"user_name", std::wstring()}),
                                  {"password", std::wstring()}));
    const auto first_events = app_seen.events();
    const auto second_events = second.events();
    ASSERT_EQ(first_events.size(), 2u);
    ASSERT_EQ(second_events.size(), 2u);
    // Within one notification both observers are handed the same address, so the client fills one
    // record and shares it instead of building one for each observer.
    EXPECT_EQ(first_events[0].pointer, second_events[0].pointer);
    const proxy_set expected = pk_test::make_record(5, L"10.1.2.3", 3128);
    EXPECT_TRUE(pk_test::same_record(first_events[0].set, expected));
    // The first message carried credentials and this one carries empty strings. A record that was
    // reused without being cleared or overwritten would still show the earlier user name and
    // password here.
    EXPECT_STREQ(first_events[1].set.user_name, L"");
    EXPECT_STREQ(first_events[1].set.password, L"");
    // The observer is a local of this test and must be off the client's list before it goes out of
    // scope.
    ASSERT_TRUE(app->rem_observer(&second, 2));
}

TEST_P(NotificationsBy, MessagesThatAreNotNotificationsLeaveNoTrace) {
    // Each message misses being a notification in one respect: the case or length of the module or
    // method, a wide string where an 8-bit one is expected, a missing property, or the name of a
    // request. Matching is therefore exact in case, length and string kind.
    const std::vector<props> messages = {
        {{"module", std::string("Proxy")}, {"method", std::string("proxy_settings_changed")}},
        {{"module", std::string("proxyx")}, {"method", std::string("proxy_settings_changed")}},
        {{"module", std::string("prox")}, {"method", std::string("proxy_settings_changed")}},
        {{"module", std::wstring(L"proxy")}, {"method", std::string("proxy_settings_changed")}},
        {{"method", std::string("proxy_settings_changed")}},
        {{"module", std::string("proxy")}},
        {{"module", std::string("proxy")}, {"method", std::string("get_proxy")}},
        {{"module", std::string("proxy")}, {"method", std::string("proxy_settings_changedx")}},
        {{"module", std::string("proxy")}, {"method", std::string("PROXY_TYPE_CHANGED")}},
        {{"module", std::string("proxy")}, {"method", std::wstring(L"proxy_settings_changed")}},
        {},
    };
    for (const props& message : messages)
        pk_test::push(message);
    // A plain push does not wait for its delivery. Without the flush the checks for nothing having
    // happened could pass before the messages were even looked at.
    korvex_control_flush();
    EXPECT_EQ(app_seen.count(), 0u);
    EXPECT_EQ(core_seen.count(), 0u);
    // Covers entry and exit lines as well as messages: such traffic is discarded before the
    // clients write anything.
    EXPECT_THAT(pk_test::log_lines(), IsEmpty());
}

// A client's own request and the reply to it must not be mistaken for a notification by either
// client.
TEST_P(NotificationsBy, ReplyAndRequestTrafficOnTheChannelIsIgnored) {
    std::int32_t type = 0;
    ASSERT_EQ(app->get_proxy_type(&type), error_success);
    korvex_control_flush();
    EXPECT_EQ(app_seen.count(), 0u);
    EXPECT_EQ(core_seen.count(), 0u);
}

TEST_P(NotificationsBy, ExactLinesOfAValidTypeChange) {
    pk_test::push_notification("proxy_type_changed", {{"type", std::int64_t{1}}});
    const std::vector<std::wstring> texts = pk_test::all_texts();
    // The lines of each client are picked out by their prefix and checked on their own, so the
    // order in which the two clients take the message does not matter.
    for (const bool core_client : {false, true}) {
        const std::wstring prefix =
            core_client ? L"proxy_korvex::client_core::" : L"proxy_korvex::client_app::";
        std::vector<std::wstring> lines;
        for (const std::wstring& text : texts)
            if (text.find(L" " + prefix) != std::wstring::npos)
                lines.push_back(text);

        // The order follows the nesting of the calls: message received, handler entered, fan-out
        // entered, fan-out left, handler left.
        std::vector<std::wstring> expected = {
            L"16 " + prefix + L"on_message_received: Message received: method = proxy_type_changed",
            L"32 " + prefix + L"on_proxy_type_changed: -> " + prefix + L"on_proxy_type_changed()"};
        // Only the core client logs the value, after entering its handler and before the fan-out
        // starts, so its list is one line longer.
        if (core_client)
            expected.push_back(L"16 " + prefix + L"on_proxy_type_changed: Received data: type = 1");
        expected.push_back(L"32 " + prefix + L"NotifyObservers_ProxyTypeChanged: -> " + prefix +
                           L"NotifyObservers_ProxyTypeChanged()");
        expected.push_back(L"32 " + prefix + L"NotifyObservers_ProxyTypeChanged: <- " + prefix +
                           L"NotifyObservers_ProxyTypeChanged() [");
        expected.push_back(L"32 " + prefix + L"on_proxy_type_changed: <- " + prefix +
                           L"on_proxy_type_changed() [");
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(lines.size(), expected.size()) << core_client;
        // Compares beginnings only, since the exit lines go on after the opening bracket with text
        // that is not fixed here.
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i] << "\n" << expected[i];
    }
}

TEST_P(NotificationsBy, CoreClientWritesDataLinesForWhatItPassesOn) {
    pk_test::push_notification("proxy_usage_state_changed", {{"state", std::int64_t{1}}});
    pk_test::push_notification("proxy_changed", proxy_changed_props(2));
    std::vector<std::wstring> data;
    for (const pk_test::log_line& line : pk_test::message_lines())
        if (line.text.starts_with(L"Received data"))
            data.push_back(line.function + L": " + line.text);
    // An exact list over the lines of both clients: the app client writes no data line, and the
    // user name and password carried by the second message do not appear in the line for it.
    EXPECT_THAT(
        data,
        ElementsAre(
            L"proxy_korvex::client_core::on_proxy_usage_state_changed: Received data: state = 1",
            L"proxy_korvex::client_core::on_proxy_changed: Received data: type = 2, "
            L"set.id = 5, set.port = 3128, set.ipAdr = 10.1.2.3"));
}

// An observer that throws ends that notification's fan-out only.
class throwing_observer final : public client_observer_app {
public:
    // Throws an int, which a handler for std::exception would not catch.
    void proxy_settings_changed() override { throw 42; }
    void proxy_type_changed(std::int32_t) override {}
    void proxy_usage_state_changed(std::int32_t) override {}
    void proxy_changed(std::int32_t, const proxy_set*) override {}
};

TEST_P(NotificationsBy, ThrowingObserverDropsThatNotificationOnly) {
    // Taken off and added again under id 2, so that the thrower comes first both by id and by
    // order of registration. Only then does an untouched app_seen prove that the fan-out was cut
    // short.
    ASSERT_TRUE(app->rem_observer(&app_seen, 1));
    throwing_observer thrower;
    ASSERT_TRUE(app->add_observer(&thrower, 1));
    ASSERT_TRUE(app->add_observer(&app_seen, 2));
    // With the core client disconnected, the log holds the lines of the app client alone.
    ASSERT_EQ(core->uninitialize_communication(), error_success);
    // Drops the lines written by the registrations and the disconnection, which the exact
    // comparison below would trip over.
    fennet_reset();
    pk_test::push_notification("proxy_settings_changed");
    EXPECT_EQ(app_seen.count(), 0u);
    EXPECT_THAT(message_texts(), ElementsAre(L"proxy_korvex::client_app::on_message_received: "
                                             L"Message received: method = proxy_settings_changed",
                                             L"proxy_korvex::client_app::on_message_received: "
                                             L"Notification dropped: proxy_settings_changed"));
    // Scopes closed: every entry line has its exit line.
    int depth = 0;
    // The steps of an entry line and its exit line cancel out, so a scope left unclosed by the
    // exception would keep the sum from zero.
    for (const pk_test::log_line& line : pk_test::log_lines())
        depth += line.step;
    EXPECT_EQ(depth, 0);
    // Locks released: registration and the next notification go through.
    ASSERT_TRUE(app->rem_observer(&thrower, 1));
    pk_test::push_notification("proxy_type_changed", {{"type", std::int64_t{1}}});
    EXPECT_THAT(app_seen.events(), ElementsAre(observed{"type", 1}));
}

TEST_P(NotificationsBy, RegistrationFromInsideACallbackIsRefused) {
    pk_test::app_observer late;
    // Starts at -1 so that a callback that never ran can be told from a refusal, 0, and from a
    // success, 1. Atomic because the callback may run on a thread of the bus.
    std::atomic<int> added{-1};
    std::atomic<int> removed{-1};
    app_seen.on_call = [&](const observed&) {
        added = app->add_observer(&late, 9) ? 1 : 0;
        removed = app->rem_observer(&app_seen, 1) ? 1 : 0;
    };
    pk_test::push_notification("proxy_settings_changed");
    EXPECT_EQ(added, 0);
    EXPECT_EQ(removed, 0);
    // The second notification is to show who is registered, without another attempt to change the
    // list.
    app_seen.on_call = nullptr;
    pk_test::push_notification("proxy_settings_changed");
    // app_seen got both notifications, so its removal was really refused, and late got none, so
    // neither was it added. The return values alone would not show that the list was left alone.
    EXPECT_EQ(app_seen.count(), 2u);
    EXPECT_EQ(late.count(), 0u);
}

// Needs deliveries on several threads at once: the bus's threads only.
// Keeps an observer inside its call for a stretch of wall time, yielding,
// so that deliveries on the other bus threads would reach the observers
// meanwhile if the client let them through. A stretch counted in yields
// would grow with the machine's load instead: on a busy machine each yield
// can wait out a whole time slice.
void stay_inside_for_milliseconds(LONGLONG milliseconds) {
    LARGE_INTEGER frequency, now, start;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    // Multiplies before dividing to keep the precision: at 10,000,000 ticks a second, 5
    // milliseconds give 10,000,000 * 5 / 1000 = 50,000 ticks.
    const LONGLONG ticks = frequency.QuadPart * milliseconds / 1000;
    // Yields at least once, even for a stretch of zero.
    do {
        ::SwitchToThread();
        ::QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < ticks);
}

TEST_F(Notifications, ConcurrentDeliveriesNeverInterleaveAtTheObservers) {
    korvex_control_set_delivery_threads(4);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    app_seen.on_call = [&](const observed&) {
        // fetch_add returns the value from before the increment, so anything but 0 means another
        // thread is inside the observer at this moment.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        stay_inside_for_milliseconds(5);
        inside.fetch_sub(1);
    };
    constexpr int count = 40;
    // Pushed without waiting for each delivery, so that several are pending for the four threads
    // together. i % 3 stays within the accepted types 0 to 2, so none of the messages is refused.
    for (int i = 0; i < count; ++i)
        pk_test::push({{"module", std::string("proxy")},
                       {"method", std::string("proxy_type_changed")},
                       {"type", std::int64_t{i % 3}}});
    korvex_control_flush();
    // Deliveries that collide must wait for their turn and not be dropped: all 40 arrive, which at
    // 5 milliseconds each takes at least 200 milliseconds.
    EXPECT_EQ(app_seen.count(), static_cast<std::size_t>(count));
    EXPECT_EQ(overlaps, 0);
    // The callback refers to locals of this test and must not outlive them.
    app_seen.on_call = nullptr;
}

// Needs the fan-out to run on another thread than the registration.
TEST_F(Notifications, RegistrationWaitsForAFanOutInProgressAndJoinsAfterIt) {
    // Both events are manual-reset and start unsignalled: once set they stay set, so a wait that
    // begins late still gets through.
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    app_seen.on_call = [&](const observed&) {
        ::SetEvent(entered);
        ::WaitForSingleObject(release, INFINITE);
    };
    // The observer blocks until release is set further down on this very thread, so the push must
    // not wait for the delivery to finish.
    pk_test::push(
        {{"module", std::string("proxy")}, {"method", std::string("proxy_settings_changed")}});
    // The time limit turns a delivery that never comes into a failure instead of a hang.
    ASSERT_EQ(::WaitForSingleObject(entered, 30000), WAIT_OBJECT_0);

    pk_test::app_observer newcomer;
    std::atomic<bool> added{false};
    // Needs its own thread, because add_observer blocks until the fan-out ends and this thread has
    // to end it.
    std::thread registrar([&] { added = app->add_observer(&newcomer, 3); });
    // Wait until the registration has started (its entry line is written
    // before it asks for the lock), then check it is still waiting.
    const std::wstring entry = L"-> proxy_korvex::client_app::add_observer()";
    for (int spins = 0; !pk_test::any_record_contains(entry) && spins < 1000000; ++spins)
        ::SwitchToThread();
    ASSERT_TRUE(pk_test::any_record_contains(entry));
    // The observer is still held inside its call, so the registration cannot have gone through
    // yet.
    EXPECT_FALSE(added);
    EXPECT_EQ(newcomer.count(), 0u);

    ::SetEvent(release);
    registrar.join();
    EXPECT_TRUE(added);
    // Can be replaced here without disturbing a call in progress: the registration returned only
    // after the fan-out had ended.
    app_seen.on_call = nullptr;
    korvex_control_flush();
    pk_test::push_notification("proxy_settings_changed");
    // Exactly one: the newcomer gets the later notification and not the one it had to wait for.
    EXPECT_EQ(newcomer.count(), 1u);
    ASSERT_TRUE(app->rem_observer(&newcomer, 3));
    ::CloseHandle(release);
    ::CloseHandle(entered);
}

// An observer may ask a client for a value from inside its notification:
// the answer comes back, whichever thread the bus delivers on.
TEST_P(NotificationsBy, ObserverCanRequestFromInsideANotification) {
    // The seeded state supplies the answer, type 2. The notification below carries type 1, so the
    // value the observer ends up with can only come from the request.
    korvex_service_state state = pk_test::seeded_service_state();
    korvex_control_set_service_state(&state);
    class asking_observer final : public client_observer_app {
    public:
        explicit asking_observer(iclient_core& client) noexcept : client_(client) {}
        void proxy_settings_changed() override {}
        void proxy_type_changed(std::int32_t /*type*/) override {
            // Runs within the app client's fan-out and asks the core client, so the reply has to
            // get through while this delivery is still under way.
            result = client_.get_proxy_type(&asked_type);
        }
        void proxy_usage_state_changed(std::int32_t /*state*/) override {}
        void proxy_changed(std::int32_t /*type*/, const proxy_set* /*set*/) override {}
        // Both results start at values that the checks reject, so an observer that was never
        // called fails the test.
        std::uint32_t result = 1;
        std::int32_t asked_type = -1;

    private:
        iclient_core& client_;
    } asker(*core);
    ASSERT_TRUE(app->add_observer(&asker, 2));
    pk_test::push_notification("proxy_type_changed", {{"type", std::int64_t{1}}});
    korvex_control_flush();
    EXPECT_EQ(asker.result, 0u);
    EXPECT_EQ(asker.asked_type, 2);
    EXPECT_TRUE(app->rem_observer(&asker, 2));
}

} // namespace
