// The devkit bus keeps the promises the client tests rely on: every message
// of a channel reaches its subscribers on the bus's own threads, in order
// with one thread and side by side with several; unsubscribe waits for a
// delivery in progress; the simulated service applies changes and says so;
// faults fail one step once.

#include "devkit_bus_fixture.h"

#include "infra/win_handle.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using pk_test::id_of;

// Waits that guard against a hang only; a passing test never reaches them.
constexpr DWORD hang_guard_ms = 10000;

winapi::unique_handle make_event() {
    return winapi::unique_handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

std::vector<korvex_property> properties_of(const korvex::message* message) {
    std::vector<korvex_property> properties(16);
    properties.resize(korvex_control_properties(message, properties.data(), 16));
    return properties;
}

const korvex_property* find(const std::vector<korvex_property>& properties, const char* name) {
    for (const korvex_property& p : properties) {
        if (std::strcmp(p.name, name) == 0)
            return &p;
    }
    return nullptr;
}

// What a subscriber saw: each message's properties and the thread it came on.
struct recorder {
    struct seen {
        std::vector<korvex_property> properties;
        DWORD thread;
    };

    static void callback(korvex::message* message, void* context) {
        auto& self = *static_cast<recorder*>(context);
        seen item{properties_of(message), ::GetCurrentThreadId()};
        const std::lock_guard lock(self.mutex);
        self.messages.push_back(std::move(item));
    }

    // The "n" of every message, in the order they arrived.
    std::vector<std::int64_t> numbers() {
        const std::lock_guard lock(mutex);
        std::vector<std::int64_t> values;
        for (const seen& item : messages)
            values.push_back(find(item.properties, "n")->integer);
        return values;
    }

    std::vector<std::string> methods() {
        const std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const seen& item : messages) {
            const korvex_property* method = find(item.properties, "method");
            names.push_back(method != nullptr ? method->text : "");
        }
        return names;
    }

    std::mutex mutex;
    std::vector<seen> messages;
};

// A subscription that ends with the scope.
class subscriber {
public:
    subscriber(korvex::channel& channel, korvex::callback callback, void* context)
        : channel_(channel), subscription_(channel.subscribe()) {
        EXPECT_NE(subscription_, nullptr);
        if (subscription_ != nullptr) {
            EXPECT_EQ(subscription_->set_callback(callback, context, 0), 0);
        }
    }
    ~subscriber() { end(); }
    subscriber(const subscriber&) = delete;
    subscriber& operator=(const subscriber&) = delete;

    void end() {
        if (subscription_ != nullptr)
            channel_.unsubscribe(std::exchange(subscription_, nullptr));
    }
    [[nodiscard]] korvex::subscription* get() const { return subscription_; }

private:
    korvex::channel& channel_;
    korvex::subscription* subscription_;
};

class devkit_bus_test : public pk_test::devkit_bus_test {
public:
    korvex::message_ref request(const char* method) {
        korvex::message_ref message = make_message();
        message->set_string("module", "proxy");
        message->set_int("version", 1);
        message->set_string("method", method);
        return message;
    }

    std::int32_t post(korvex::message& message) {
        message.prepare();
        return channel_->post(&message);
    }

    std::int32_t send(korvex::message& message, korvex::message_ref& reply) {
        message.prepare();
        return channel_->send(&message, reply.put(), 100);
    }

    // 0, 1, ... count - 1: what push_numbered(count) pushes, in order.
    static std::vector<std::int64_t> numbered(int count) {
        std::vector<std::int64_t> values(static_cast<std::size_t>(count));
        std::iota(values.begin(), values.end(), 0);
        return values;
    }

    void push_numbered(int count) {
        for (int n = 0; n < count; ++n) {
            korvex::message_ref message = make_message();
            message->set_int("n", n);
            ASSERT_EQ(korvex_control_push("proxy", message.get()), 0);
        }
    }
};

// --- Deliveries -------------------------------------------------------------

TEST_F(devkit_bus_test, RequestsRepliesAndNotificationsAllReachSubscribersOnBusThreads) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);

    korvex::message_ref reading = request("get_proxy");
    korvex::message_ref reply;
    ASSERT_EQ(send(*reading, reply), 0);
    korvex::message_ref changing = request("set_proxy_type");
    changing->set_int("type", 1);
    ASSERT_EQ(post(*changing), 0);
    korvex_control_flush();

    EXPECT_EQ(seen.methods(), (std::vector<std::string>{"get_proxy", "get_proxy", "set_proxy_type",
                                                        "proxy_type_changed"}));
    for (const recorder::seen& item : seen.messages)
        EXPECT_NE(item.thread, ::GetCurrentThreadId());
}

// --- Inline delivery ----------------------------------------------------------

// No flush anywhere here: inline, everything has happened when the call
// returns, on the calling thread.
TEST_F(devkit_bus_test, InlineDeliveryRunsEverythingOnTheCallingThreadBeforeTheCallReturns) {
    korvex_control_set_inline_delivery(1);
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);

    korvex::message_ref reading = request("get_proxy_type");
    korvex::message_ref reply;
    ASSERT_EQ(send(*reading, reply), 0);
    EXPECT_EQ(seen.methods(), (std::vector<std::string>{"get_proxy_type", "get_proxy_type"}));
    korvex::message_ref changing = request("set_proxy_type");
    changing->set_int("type", 2);
    ASSERT_EQ(post(*changing), 0);
    EXPECT_EQ(korvex_control_calls(korvex_call_service_request), 2u);
    EXPECT_EQ(seen.methods().size(), 4u) << "the service's notification came before post returned";
    push_numbered(3);

    EXPECT_EQ(seen.methods(),
              (std::vector<std::string>{"get_proxy_type", "get_proxy_type", "set_proxy_type",
                                        "proxy_type_changed", "", "", ""}));
    for (const recorder::seen& item : seen.messages)
        EXPECT_EQ(item.thread, ::GetCurrentThreadId());
    korvex_service_state state{};
    korvex_control_get_service_state(&state);
    EXPECT_EQ(state.type, 2);
}

// A subscriber that asks the service from inside a delivery gets its answer
// at once, on the same thread: the service is not busy elsewhere.
TEST_F(devkit_bus_test, InlineRequestFromInsideADeliveryIsServedOnThatThread) {
    korvex_control_set_inline_delivery(1);
    korvex_control_set_timeout_unit(1); // a wait for another thread would fail, not hang
    korvex_service_state state{};
    state.enabled = 1;
    korvex_control_set_service_state(&state);
    struct asker {
        devkit_bus_test* test;
        int asked = 0;
        std::int32_t result = -1;
        std::int64_t enabled = -1;
        DWORD thread = 0;
        static void callback(korvex::message* message, void* context) {
            auto& self = *static_cast<asker*>(context);
            const char* method = message->get_string("method");
            if (method == nullptr || std::strcmp(method, "ping") != 0 || self.asked++ > 0)
                return;
            korvex::message_ref question = self.test->request("get_enabled_state");
            korvex::message_ref answer;
            self.result = self.test->send(*question, answer);
            self.enabled = answer ? answer->get_int("enabled") : -1;
            self.thread = ::GetCurrentThreadId();
        }
    } who{this};
    subscriber subscription(*channel_, &asker::callback, &who);
    korvex::message_ref ping = request("ping");
    ASSERT_EQ(korvex_control_push("proxy", ping.get()), 0);
    EXPECT_EQ(who.result, 0);
    EXPECT_EQ(who.enabled, 1);
    EXPECT_EQ(who.thread, ::GetCurrentThreadId());
}

TEST_F(devkit_bus_test, ResetTurnsInlineDeliveryOff) {
    korvex_control_set_inline_delivery(1);
    korvex_control_reset();
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    push_numbered(1);
    korvex_control_flush();
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_NE(seen.messages[0].thread, ::GetCurrentThreadId());
}

TEST_F(devkit_bus_test, OneDeliveryThreadKeepsTheOrder) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    push_numbered(50);
    korvex_control_flush();
    EXPECT_EQ(seen.numbers(), numbered(50));
}

TEST_F(devkit_bus_test, HeldDeliveriesWaitQueuedAndRunInOrderWhenLetGo) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    korvex_control_hold_deliveries(1);
    push_numbered(20);
    korvex_control_flush(); // must not wait for what cannot run
    EXPECT_TRUE(seen.methods().empty());

    korvex_control_hold_deliveries(0);
    korvex_control_flush();
    EXPECT_EQ(seen.numbers(), numbered(20));
}

TEST_F(devkit_bus_test, ResetLetsHeldDeliveriesRunFirst) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    korvex_control_hold_deliveries(1);
    push_numbered(3);
    korvex_control_reset();
    EXPECT_EQ(seen.messages.size(), 3u);
}

TEST_F(devkit_bus_test, SeveralDeliveryThreadsOverlapDeliveriesToOneSubscriber) {
    korvex_control_set_delivery_threads(2);
    struct meeting {
        std::atomic<int> arrived{0};
        std::atomic<int> waited_out{0};
        winapi::unique_handle both = make_event();
    } place;
    auto meet = [](korvex::message*, void* context) {
        auto& m = *static_cast<meeting*>(context);
        if (m.arrived.fetch_add(1) + 1 == 2)
            ::SetEvent(m.both.get());
        if (::WaitForSingleObject(m.both.get(), hang_guard_ms) != WAIT_OBJECT_0)
            m.waited_out.fetch_add(1);
    };
    subscriber subscription(*channel_, meet, &place);
    push_numbered(2);
    korvex_control_flush();
    EXPECT_EQ(place.arrived.load(), 2);
    EXPECT_EQ(place.waited_out.load(), 0) << "the two deliveries never ran at the same time";
}

TEST_F(devkit_bus_test, UnsubscribeWaitsForTheDeliveryInProgressAndDropsTheQueuedOnes) {
    struct blocker {
        winapi::unique_handle entered = make_event();
        winapi::unique_handle release = make_event();
        std::atomic<int> deliveries{0};
        std::atomic<bool> unsubscribed{false};
        std::atomic<bool> unsubscribed_while_delivering{false};
    } b;
    auto block = [](korvex::message*, void* context) {
        auto& self = *static_cast<blocker*>(context);
        self.deliveries.fetch_add(1);
        ::SetEvent(self.entered.get());
        ::WaitForSingleObject(self.release.get(), hang_guard_ms);
        self.unsubscribed_while_delivering.store(self.unsubscribed.load());
    };
    korvex::subscription* subscription = channel_->subscribe();
    ASSERT_NE(subscription, nullptr);
    subscription->set_callback(block, &b, 0);
    push_numbered(3);
    ASSERT_EQ(::WaitForSingleObject(b.entered.get(), hang_guard_ms), WAIT_OBJECT_0);

    std::thread leaving([&] {
        channel_->unsubscribe(subscription);
        b.unsubscribed.store(true);
    });
    // Release the delivery once unsubscribe waits for it, or has returned
    // without waiting, which the delivery then sees.
    while (korvex_control_calls(korvex_call_unsubscribe_wait) == 0 && !b.unsubscribed.load())
        std::this_thread::yield();
    ::SetEvent(b.release.get());
    leaving.join();

    EXPECT_EQ(korvex_control_calls(korvex_call_unsubscribe_wait), 1u);
    EXPECT_FALSE(b.unsubscribed_while_delivering.load()) << "unsubscribe returned too early";
    korvex_control_flush();
    EXPECT_EQ(b.deliveries.load(), 1);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
}

TEST_F(devkit_bus_test, UnsubscribeFromItsOwnDeliveryReturnsAtOnce) {
    struct self_leaving {
        korvex::channel* channel;
        korvex::subscription* subscription;
        std::atomic<int> deliveries{0};
    } s{channel_, channel_->subscribe()};
    ASSERT_NE(s.subscription, nullptr);
    s.subscription->set_callback(
        [](korvex::message*, void* context) {
            auto& self = *static_cast<self_leaving*>(context);
            self.deliveries.fetch_add(1);
            self.channel->unsubscribe(self.subscription);
        },
        &s, 0);
    push_numbered(2);
    korvex_control_flush();
    EXPECT_EQ(s.deliveries.load(), 1);
    EXPECT_EQ(korvex_control_calls(korvex_call_unsubscribe_wait), 0u);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
}

TEST_F(devkit_bus_test, ResetCutsSubscriptionsOffButLeavesThemSafeToEnd) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    korvex_control_reset();
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
    push_numbered(1);
    korvex_control_flush();
    EXPECT_TRUE(seen.messages.empty());
    subscription.end();
    EXPECT_EQ(korvex_control_misuse_count(), 0u);
}

// --- The simulated service -------------------------------------------------

TEST_F(devkit_bus_test, ServiceAppliesEachChangeAndBroadcastsWhatItImplies) {
    struct change_case {
        const char* label;
        const char* method;
        std::function<void(korvex::message&)> fill;
        std::function<void(korvex_service_state&)> expected_change;
        std::vector<std::string> notifications;
    };
    const std::vector<change_case> cases = {
        {.label = "enable",
         .method = "set_enabled_state",
         .fill = [](korvex::message& m) { m.set_int("enabled", 5); },
         .expected_change = [](korvex_service_state& s) { s.enabled = 1; },
         .notifications = {"proxy_usage_state_changed"}},
        {.label = "type",
         .method = "set_proxy_type",
         .fill = [](korvex::message& m) { m.set_int("type", 2); },
         .expected_change = [](korvex_service_state& s) { s.type = 2; },
         .notifications = {"proxy_type_changed"}},
        {.label = "record",
         .method = "set_proxy",
         .fill =
             [](korvex::message& m) {
                 m.set_int("id", 4);
                 m.set_int("port", 3128);
                 m.set_wstring("ip", L"10.0.0.9");
                 m.set_wstring("user_name", L"u");
                 m.set_wstring("password", L"p");
             },
         .expected_change =
             [](korvex_service_state& s) {
                 s.id = 4;
                 s.port = 3128;
                 std::wcscpy(s.ip, L"10.0.0.9");
                 std::wcscpy(s.user_name, L"u");
                 std::wcscpy(s.password, L"p");
             },
         .notifications = {"proxy_changed", "proxy_settings_changed"}},
        {.label = "record without password",
         .method = "set_proxy",
         .fill =
             [](korvex::message& m) {
                 m.set_int("id", 4);
                 m.set_int("port", 3128);
                 m.set_wstring("ip", L"10.0.0.9");
                 m.set_wstring("user_name", L"u");
             },
         .expected_change = [](korvex_service_state&) {},
         .notifications = {}},
        {.label = "enable without a value",
         .method = "set_enabled_state",
         .fill = [](korvex::message&) {},
         .expected_change = [](korvex_service_state&) {},
         .notifications = {}},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.label);
        korvex_service_state state{};
        state.type = 1;
        seed(state);
        recorder seen;
        subscriber subscription(*channel_, &recorder::callback, &seen);
        korvex::message_ref message = request(c.method);
        c.fill(*message);
        ASSERT_EQ(post(*message), 0);
        korvex_control_flush();

        korvex_service_state expected = state;
        c.expected_change(expected);
        korvex_service_state actual{};
        korvex_control_get_service_state(&actual);
        EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0);
        std::vector<std::string> methods = seen.methods();
        ASSERT_FALSE(methods.empty());
        EXPECT_EQ(methods.front(), c.method); // the request itself
        methods.erase(methods.begin());
        EXPECT_EQ(methods, c.notifications);
    }
}

TEST_F(devkit_bus_test, NotificationsCarryTheEnvelopeAndTheNewValues) {
    korvex_service_state state{};
    state.type = 2;
    seed(state);
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    korvex::message_ref message = request("set_proxy");
    message->set_int("id", 4);
    message->set_int("port", 3128);
    message->set_wstring("ip", L"h");
    message->set_wstring("user_name", L"u");
    message->set_wstring("password", L"p");
    ASSERT_EQ(post(*message), 0);
    korvex_control_flush();

    ASSERT_EQ(seen.messages.size(), 3u);
    const std::vector<korvex_property>& changed = seen.messages[1].properties;
    const char* names[] = {"module", "version", "method",    "type",    "id",
                           "port",   "ip",      "user_name", "password"};
    ASSERT_EQ(changed.size(), std::size(names));
    for (std::size_t i = 0; i < changed.size(); ++i)
        EXPECT_STREQ(changed[i].name, names[i]);
    EXPECT_STREQ(changed[0].text, "proxy");
    EXPECT_EQ(changed[1].integer, 1);
    EXPECT_EQ(changed[3].integer, 2);
    EXPECT_EQ(std::wstring(changed[8].wtext), L"p");
    EXPECT_EQ(seen.messages[2].properties.size(), 3u); // settings changed: envelope only
}

// --- Hand-over rules and faults ---------------------------------------------

TEST_F(devkit_bus_test, SendAndPostRefuseWhatTheyCannotHandOver) {
    korvex::message_ref unprepared = request("get_proxy");
    korvex::message_ref reply;
    EXPECT_EQ(channel_->send(unprepared.get(), reply.put(), 100), korvex_result_not_prepared);
    EXPECT_EQ(channel_->post(unprepared.get()), korvex_result_not_prepared);

    korvex::channel* elsewhere = api_->get_channel("nobody");
    korvex::message_ref message = request("get_proxy");
    message->prepare();
    EXPECT_EQ(elsewhere->send(message.get(), reply.put(), 100), korvex_result_no_service);
    EXPECT_EQ(elsewhere->post(message.get()), 0);
    EXPECT_FALSE(reply);

    int not_a_message = 0;
    EXPECT_EQ(korvex_control_push("proxy", &not_a_message), korvex_result_invalid);
    EXPECT_EQ(korvex_control_calls(korvex_call_service_request), 0u);
}

TEST_F(devkit_bus_test, SilentServiceMakesSendWaitOutItsTimeOut) {
    korvex_control_set_timeout_unit(1);
    arm(korvex_step_service_silent);
    korvex::message_ref message = request("get_enabled_state");
    korvex::message_ref reply;
    EXPECT_EQ(send(*message, reply), korvex_result_timeout);
    EXPECT_FALSE(reply);
}

TEST_F(devkit_bus_test, EachStepFaultFailsOneCallOnly) {
    struct step_case {
        const char* label;
        korvex_step step;
        std::function<bool()> fails;
    };
    const std::vector<step_case> cases = {
        {"get_channel", korvex_step_get_channel_null,
         [this] { return api_->get_channel("proxy") == nullptr; }},
        {"create_message", korvex_step_create_message_null,
         [this] {
             korvex::message_ref message(api_->create_message(0));
             return !message;
         }},
        {"subscribe", korvex_step_subscribe_null,
         [this] {
             korvex::subscription* s = channel_->subscribe();
             if (s != nullptr)
                 channel_->unsubscribe(s);
             return s == nullptr;
         }},
        {"subscription channel", korvex_step_subscription_channel_null,
         [this] {
             korvex::subscription* s = channel_->subscribe();
             const bool failed = s->channel() == nullptr;
             channel_->unsubscribe(s);
             return failed;
         }},
        {"set_callback result", korvex_step_set_callback_code,
         [this] {
             korvex::subscription* s = channel_->subscribe();
             const bool failed = s->set_callback(&recorder::callback, nullptr, 0) == 9;
             channel_->unsubscribe(s);
             return failed;
         }},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.label);
        arm(c.step, 9);
        EXPECT_TRUE(c.fails());
        EXPECT_FALSE(c.fails());
        EXPECT_EQ(korvex_control_pending_faults(), 0u);
    }
}

TEST_F(devkit_bus_test, CallsOnAFreedMessageAreCountedNotObeyed) {
    korvex::message* message = api_->create_message(0);
    const std::uint64_t id = id_of(message);
    message->release();
    message->release();
    EXPECT_EQ(message->get_string("module"), nullptr);
    EXPECT_EQ(korvex_control_misuse_count(), 2u);
    EXPECT_EQ(pk_test::ops_of(id),
              (std::vector<int>{korvex_op_create, korvex_op_release, korvex_op_freed,
                                korvex_op_release, korvex_op_get_string}));
    korvex_control_reset(); // the misuse was this test's point
}

// --- The journal ------------------------------------------------------------

// The clients' tests read create_message's flags, send's time-out and
// set_callback's flags from the journal: it must hold what was passed, not
// what the clients are expected to pass.
TEST_F(devkit_bus_test, JournalKeepsThePlainArgumentsAsPassed) {
    korvex_control_clear_journal();
    korvex::message_ref message(api_->create_message(5));
    ASSERT_TRUE(message);
    message->set_string("module", "proxy");
    message->set_string("method", "get_enabled_state");
    message->prepare();
    korvex::message_ref reply;
    ASSERT_EQ(channel_->send(message.get(), reply.put(), 37), 0);
    ASSERT_EQ(channel_->post(message.get()), 0);
    korvex::subscription* subscription = channel_->subscribe();
    ASSERT_NE(subscription, nullptr);
    EXPECT_EQ(subscription->set_callback(&recorder::callback, nullptr, 9), 0);
    EXPECT_EQ(subscription->set_callback(nullptr, nullptr, -2), 0);
    channel_->unsubscribe(subscription);

    std::vector<std::pair<int, std::int64_t>> arguments;
    for (const korvex_journal_entry& e : pk_test::journal()) {
        const bool made_by_caller =
            e.op == korvex_op_create && e.value == korvex_origin_create_message;
        if (made_by_caller || e.op == korvex_op_send || e.op == korvex_op_post ||
            e.op == korvex_op_set_callback)
            arguments.emplace_back(e.op, e.argument);
        if (e.op == korvex_op_set_callback) {
            EXPECT_EQ(e.message, 0u);
            EXPECT_STREQ(e.name, "proxy");
            EXPECT_EQ(e.value, 0);
        }
    }
    const std::vector<std::pair<int, std::int64_t>> expected = {
        {korvex_op_create, 5},       {korvex_op_send, 37},         {korvex_op_post, 0},
        {korvex_op_set_callback, 9}, {korvex_op_set_callback, -2},
    };
    EXPECT_EQ(arguments, expected);
}

} // namespace
