// The devkit bus keeps the promises the client tests rely on: every message
// of a channel reaches its subscribers on the bus's own threads, in order
// with one thread and side by side with several; unsubscribe waits for a
// delivery in progress; the simulated service applies changes and says so;
// faults fail one step once.

#include "devkit_bus_fixture.h"

#include "infra/win_handle.h"
#include "support/bus_messages.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using pk_test::id_of;

// Waits that guard against a hang only; a passing test never reaches them.
constexpr DWORD hang_guard_ms = 10000;

// Manual reset and initially unset. Once set it stays set, so a single SetEvent lets through every
// thread that waits on it, including one that starts waiting later.
proxy_korvex::winapi::unique_handle make_event() {
    return proxy_korvex::winapi::unique_handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// Copies the properties out into plain structs, because the tests look at them long after the
// delivery is over. Room for 16 is made first and then cut to the count the bus reports, so a
// message with three properties gives a vector of three. A test message with more than 16 would
// not be recorded whole.
std::vector<korvex_property> properties_of(const korvex::message* message) {
    std::vector<korvex_property> properties(16);
    properties.resize(korvex_control_properties(message, properties.data(), 16));
    return properties;
}

// The first match wins, and null means there is no such name. The pointer goes into the caller's
// vector, so it lasts only as long as that vector is left unchanged.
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

    // The context must be a recorder that outlives the subscription. The tests get this by
    // declaring the recorder before the subscriber, which is then destroyed first. The properties
    // are copied before the lock is taken, so deliveries that overlap wait for each other only
    // while appending.
    static void callback(korvex::message* message, void* context) {
        auto& self = *static_cast<recorder*>(context);
        seen item{properties_of(message), ::GetCurrentThreadId()};
        const std::lock_guard lock(self.mutex);
        self.messages.push_back(std::move(item));
    }

    // The "n" of every message, in the order they arrived.
    std::vector<std::int64_t> numbers() {
        // Usable only when every recorded message carries "n", since the result of find is
        // dereferenced without a test. For mixed traffic use methods(), which copes with a missing
        // property.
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
            // A message without a method still takes its place in the list as an empty string, so
            // positions and counts match the deliveries. Three numbered pushes, for instance, show
            // up as three empty strings.
            const korvex_property* method = find(item.properties, "method");
            names.push_back(method != nullptr ? method->text : "");
        }
        return names;
    }

    // Guards messages against bus threads that are still recording. Tests that read messages
    // without it do so after a flush or a reset, or with inline delivery, when nothing is being
    // appended.
    std::mutex mutex;
    std::vector<seen> messages;
};

// A subscription that ends with the scope.
class subscriber {
public:
    subscriber(korvex::channel& channel, korvex::callback callback, void* context)
        : channel_(channel), subscription_(channel.subscribe()) {
        // ASSERT_NE returns from the function it is in and cannot be used in a constructor. A
        // failed subscribe is therefore recorded, the pointer stays null, no callback is set and
        // end() has nothing to do.
        EXPECT_NE(subscription_, nullptr);
        if (subscription_ != nullptr) {
            EXPECT_EQ(subscription_->set_callback(callback, context, 0), 0);
        }
    }
    ~subscriber() { end(); }
    // A copy would hold the same subscription and unsubscribe it a second time.
    subscriber(const subscriber&) = delete;
    subscriber& operator=(const subscriber&) = delete;

    // The pointer is cleared before unsubscribe is called, so an explicit end() followed by the
    // destructor unsubscribes once. Unsubscribe can block until a delivery in progress returns, so
    // never call this while holding something that the callback needs.
    void end() {
        if (subscription_ != nullptr)
            channel_.unsubscribe(std::exchange(subscription_, nullptr));
    }
    [[nodiscard]] korvex::subscription* get() const { return subscription_; }

private:
    korvex::channel& channel_;
    korvex::subscription* subscription_;
};

// The helpers are public because a callback's local struct calls request and send through a plain
// DevkitBus pointer, which protected members would not allow.
class DevkitBus : public pk_test::devkit_bus_test {
public:
    // The message comes back unprepared on purpose: callers can still add parameters, and the
    // helpers post and send prepare it at the last moment. The three envelope properties are set
    // first, so they come first in the property order.
    korvex::message_ref request(const char* method) {
        korvex::message_ref message = make_message();
        message->set_string("module", "proxy");
        message->set_int("version", 1);
        message->set_string("method", method);
        return message;
    }

    std::int32_t post(korvex::message& message) {
        // The bus turns an unprepared message away with korvex_result_not_prepared, so this must
        // come before the call to the channel.
        message.prepare();
        return channel_->post(&message);
    }

    std::int32_t send(korvex::message& message, korvex::message_ref& reply) {
        message.prepare();
        // The 100 is a time-out counted in the bus's time-out unit, so
        // korvex_control_set_timeout_unit decides how long a missing reply holds up a test.
        return channel_->send(&message, reply.put(), 100);
    }

    // 0, 1, ... count - 1: what push_numbered(count) pushes, in order.
    static std::vector<std::int64_t> numbered(int count) {
        // The count must not be negative, or the cast makes it a huge size. With a count of 3 the
        // result is 0, 1, 2.
        std::vector<std::int64_t> values(static_cast<std::size_t>(count));
        std::iota(values.begin(), values.end(), 0);
        return values;
    }

    // Returns void because ASSERT_EQ needs that. A failed push ends this helper but not the test
    // that called it, which goes on to its own checks. The messages carry no method, and they are
    // pushed without prepare(), which only send and post insist on.
    void push_numbered(int count) {
        for (int n = 0; n < count; ++n) {
            korvex::message_ref message = make_message();
            message->set_int("n", n);
            ASSERT_EQ(korvex_control_push("proxy", message.get()), 0);
        }
    }
};

// --- Deliveries -------------------------------------------------------------

TEST_F(DevkitBus, RequestsRepliesAndNotificationsAllReachSubscribersOnBusThreads) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);

    korvex::message_ref reading = request("get_proxy");
    korvex::message_ref reply;
    ASSERT_EQ(send(*reading, reply), 0);
    korvex::message_ref changing = request("set_proxy_type");
    changing->set_int("type", 1);
    ASSERT_EQ(post(*changing), 0);
    // Deliveries run on other threads, so nothing may be read from the recorder until the flush
    // has waited for them.
    korvex_control_flush();

    // The send accounts for the first two entries, as the request and its reply both carry the
    // method "get_proxy". The post accounts for the other two, the request and the notification
    // that the service makes of the change.
    EXPECT_EQ(seen.methods(), (std::vector<std::string>{"get_proxy", "get_proxy", "set_proxy_type",
                                                        "proxy_type_changed"}));
    for (const recorder::seen& item : seen.messages)
        EXPECT_NE(item.thread, ::GetCurrentThreadId());
}

// --- Inline delivery ----------------------------------------------------------

// No flush anywhere here: inline, everything has happened when the call
// returns, on the calling thread.
TEST_F(DevkitBus, InlineDeliveryRunsEverythingOnTheCallingThreadBeforeTheCallReturns) {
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
    // Both the get and the set have reached the service by now, although nothing has been flushed.
    EXPECT_EQ(korvex_control_calls(korvex_call_service_request), 2u);
    EXPECT_EQ(seen.methods().size(), 4u) << "the service's notification came before post returned";
    // The pushes add three messages without a method to the four already seen, which gives the
    // three empty strings at the end of the expected list.
    push_numbered(3);

    EXPECT_EQ(seen.methods(),
              (std::vector<std::string>{"get_proxy_type", "get_proxy_type", "set_proxy_type",
                                        "proxy_type_changed", "", "", ""}));
    for (const recorder::seen& item : seen.messages)
        EXPECT_EQ(item.thread, ::GetCurrentThreadId());
    korvex_service_state state{};
    // The service's own state is read as well, because a notification alone would not prove that
    // the posted type 2 was stored.
    korvex_control_get_service_state(&state);
    EXPECT_EQ(state.type, 2);
}

// A subscriber that asks the service from inside a delivery gets its answer
// at once, on the same thread: the service is not busy elsewhere.
TEST_F(DevkitBus, InlineRequestFromInsideADeliveryIsServedOnThatThread) {
    korvex_control_set_inline_delivery(1);
    korvex_control_set_timeout_unit(1); // a wait for another thread would fail, not hang
    korvex_service_state state{};
    // An enabled state of 1 can be told apart from a zeroed reply and from the -1 that stands for
    // no answer.
    state.enabled = 1;
    korvex_control_set_service_state(&state);
    struct asker {
        // The callback is static and has no fixture of its own, so it reaches request and send
        // through this pointer. It is the only member given a value when the struct is made; the
        // others keep their defaults, which fail the checks below if the callback never runs.
        DevkitBus* test;
        int asked = 0;
        std::int32_t result = -1;
        std::int64_t enabled = -1;
        DWORD thread = 0;
        static void callback(korvex::message* message, void* context) {
            auto& self = *static_cast<asker*>(context);
            const char* method = message->get_string("method");
            // The question and its answer are delivered to this same subscriber while the first
            // call is still running. Their method is not "ping", so the nested calls leave here,
            // and the count stops a second ping from asking again. Without this test the callback
            // would call itself without end. The count goes up only for a ping, because the
            // earlier conditions end the evaluation first.
            if (method == nullptr || std::strcmp(method, "ping") != 0 || self.asked++ > 0)
                return;
            korvex::message_ref question = self.test->request("get_enabled_state");
            korvex::message_ref answer;
            self.result = self.test->send(*question, answer);
            // An empty answer gives -1, so a request without a reply is not mistaken for a
            // disabled state.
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

TEST_F(DevkitBus, ResetTurnsInlineDeliveryOff) {
    korvex_control_set_inline_delivery(1);
    // The reset comes before the subscription is made, because it also cuts off existing
    // subscribers, and the message pushed below would then reach nobody.
    korvex_control_reset();
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    push_numbered(1);
    korvex_control_flush();
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_NE(seen.messages[0].thread, ::GetCurrentThreadId());
}

TEST_F(DevkitBus, OneDeliveryThreadKeepsTheOrder) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    // The delivery threads are left as the fixture sets them up. Order is promised for one thread
    // only, so this check would not hold after korvex_control_set_delivery_threads(2).
    push_numbered(50);
    korvex_control_flush();
    EXPECT_EQ(seen.numbers(), numbered(50));
}

TEST_F(DevkitBus, HeldDeliveriesWaitQueuedAndRunInOrderWhenLetGo) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    // The hold must be in place before the first push, or a bus thread could deliver some of the
    // messages before the check that none has arrived.
    korvex_control_hold_deliveries(1);
    push_numbered(20);
    korvex_control_flush(); // must not wait for what cannot run
    EXPECT_TRUE(seen.methods().empty());

    korvex_control_hold_deliveries(0);
    korvex_control_flush();
    EXPECT_EQ(seen.numbers(), numbered(20));
}

TEST_F(DevkitBus, ResetLetsHeldDeliveriesRunFirst) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    korvex_control_hold_deliveries(1);
    push_numbered(3);
    // There is no flush afterwards: reset itself has to finish the three held deliveries before it
    // cuts the subscriber off and returns. If it cut first, the recorder would stay empty.
    korvex_control_reset();
    EXPECT_EQ(seen.messages.size(), 3u);
}

TEST_F(DevkitBus, SeveralDeliveryThreadsOverlapDeliveriesToOneSubscriber) {
    korvex_control_set_delivery_threads(2);
    // A meeting point for two deliveries: neither callback gets past it in time unless the other
    // has arrived too, which can happen only if they run on different threads.
    struct meeting {
        std::atomic<int> arrived{0};
        std::atomic<int> waited_out{0};
        proxy_korvex::winapi::unique_handle both = make_event();
    } place;
    auto meet = [](korvex::message*, void* context) {
        auto& m = *static_cast<meeting*>(context);
        // fetch_add returns the old value, so the first arrival computes 1 and just waits, while
        // the second computes 2 and sets the event for both. With a single thread the first
        // callback would wait out the guard before the second could start, leaving arrived at 2
        // and waited_out at 1.
        if (m.arrived.fetch_add(1) + 1 == 2)
            ::SetEvent(m.both.get());
        if (::WaitForSingleObject(m.both.get(), hang_guard_ms) != WAIT_OBJECT_0)
            m.waited_out.fetch_add(1);
    };
    // The context is declared before the subscription, so its event and counters are still there
    // when the subscription ends.
    subscriber subscription(*channel_, meet, &place);
    push_numbered(2);
    korvex_control_flush();
    EXPECT_EQ(place.arrived.load(), 2);
    EXPECT_EQ(place.waited_out.load(), 0) << "the two deliveries never ran at the same time";
}

TEST_F(DevkitBus, UnsubscribeWaitsForTheDeliveryInProgressAndDropsTheQueuedOnes) {
    // Shared between three threads: the bus thread inside the callback, the thread that
    // unsubscribes and the test's own. The events order their steps and the atomics carry what
    // each of them saw.
    struct blocker {
        proxy_korvex::winapi::unique_handle entered = make_event();
        proxy_korvex::winapi::unique_handle release = make_event();
        std::atomic<int> deliveries{0};
        std::atomic<bool> unsubscribed{false};
        std::atomic<bool> unsubscribed_while_delivering{false};
    } b;
    auto block = [](korvex::message*, void* context) {
        auto& self = *static_cast<blocker*>(context);
        self.deliveries.fetch_add(1);
        ::SetEvent(self.entered.get());
        ::WaitForSingleObject(self.release.get(), hang_guard_ms);
        // Read as the last act of the delivery. If unsubscribe returned while this callback was
        // still blocked, the flag is already true here and the test fails.
        self.unsubscribed_while_delivering.store(self.unsubscribed.load());
    };
    // Held as a plain pointer and not in a subscriber, because the second thread ends it and the
    // destructor of a subscriber would end it again.
    korvex::subscription* subscription = channel_->subscribe();
    ASSERT_NE(subscription, nullptr);
    subscription->set_callback(block, &b, 0);
    // With one delivery thread the first message blocks in the callback and the other two stay
    // queued behind it. Those two are the ones that unsubscribe has to drop.
    push_numbered(3);
    // Unsubscribe may start only once a delivery is under way. Otherwise it could find nothing to
    // wait for, and the loop below would end for the wrong reason.
    ASSERT_EQ(::WaitForSingleObject(b.entered.get(), hang_guard_ms), WAIT_OBJECT_0);

    // Unsubscribe blocks until the callback returns, and the callback returns only when this
    // thread sets the release event, so the two must not share a thread.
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
    // Checked after a flush, so the two queued messages have had their chance to arrive: of three
    // pushed, only the first was delivered.
    EXPECT_EQ(b.deliveries.load(), 1);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
}

TEST_F(DevkitBus, UnsubscribeFromItsOwnDeliveryReturnsAtOnce) {
    // The callback needs its own subscription to end it, so the pointer travels in the context.
    // The callback is set in a separate step, once the struct has an address to pass.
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
            // Waiting for the delivery in progress would mean waiting for this very callback,
            // which could then never return. The bus has to notice that the call comes from inside
            // the delivery and skip the wait, which the wait count of 0 confirms below.
            self.channel->unsubscribe(self.subscription);
        },
        &s, 0);
    // The first message makes the subscriber leave, so the second finds nobody and the delivery
    // count stays at 1.
    push_numbered(2);
    korvex_control_flush();
    EXPECT_EQ(s.deliveries.load(), 1);
    EXPECT_EQ(korvex_control_calls(korvex_call_unsubscribe_wait), 0u);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
}

// --- Deliveries made inside a call ------------------------------------------

// Each call that can be armed: the armed message arrives on the calling
// thread before the call returns, to the subscribers it names, once.
TEST_F(DevkitBus, ArmedDeliveryRunsInsideItsCallOnTheCallingThreadOnce) {
    struct armed_case {
        korvex_call call;
        bool to_both; // to every subscriber, or to the one being set up
    };
    for (const armed_case c :
         {armed_case{korvex_call_set_callback, false}, armed_case{korvex_call_send, true},
          armed_case{korvex_call_post, true}}) {
        SCOPED_TRACE(c.call);
        recorder first;
        recorder second;
        subscriber a(*channel_, &recorder::callback, &first);
        // Subscribed but without a callback until the message has been armed. That makes its
        // set_callback the first one after arming, while the call for the other subscriber was
        // made earlier, in the constructor.
        korvex::subscription* b = channel_->subscribe();
        ASSERT_NE(b, nullptr);
        // Zeroed first, so every field that is not set below holds a known value.
        korvex_property n{};
        std::strcpy(n.name, "n");
        n.kind = korvex_kind_integer;
        n.integer = 42;
        ASSERT_EQ(korvex_control_deliver_inside(c.call, "proxy", &n, 1), 0);
        // Armed for "proxy" only: another channel's call leaves it armed.
        korvex::message_ref other = request("get_proxy_type");
        other->prepare();
        // This matters most in the round for post: were the arming not tied to its channel, this
        // call would use it up, and the post on "proxy" below would deliver nothing inside.
        ASSERT_EQ(api_->get_channel("elsewhere")->post(other.get()), 0);

        const DWORD caller = ::GetCurrentThreadId();
        // In the first round this is the armed call, and only the subscriber being set up gets the
        // 42. In the other two it is plain setup, which must come before the send or post so that
        // both subscribers are there to receive.
        ASSERT_EQ(b->set_callback(&recorder::callback, &second, 0), 0);
        korvex::message_ref message = request("get_proxy_type");
        korvex::message_ref reply;
        if (c.call == korvex_call_send) {
            ASSERT_EQ(send(*message, reply), 0);
        } else {
            // In the set_callback round the armed message has already been used, so this post must
            // add no second 42. That is what shows that an armed delivery happens once.
            ASSERT_EQ(post(*message), 0);
        }
        // Only what the call itself delivered, on this thread, before the
        // bus's own deliveries of the request (which go to bus threads).
        const auto on_caller = [caller](recorder& r) {
            // The lock is needed because bus threads may still be recording the request while this
            // thread reads. Filtering by thread and by "n" leaves those deliveries out, so the
            // result does not depend on how far they have got.
            const std::lock_guard lock(r.mutex);
            std::vector<std::int64_t> values;
            for (const recorder::seen& item : r.messages) {
                const korvex_property* found = find(item.properties, "n");
                if (item.thread == caller && found != nullptr)
                    values.push_back(found->integer);
            }
            return values;
        };
        EXPECT_EQ(on_caller(first),
                  c.to_both ? std::vector<std::int64_t>{42} : std::vector<std::int64_t>{});
        EXPECT_EQ(on_caller(second), std::vector<std::int64_t>{42});
        // Lets the remaining deliveries finish before the subscription ends and the recorders of
        // this round go out of scope.
        korvex_control_flush();
        channel_->unsubscribe(b);
    }
}

// Null properties are refused with a count of 1 but accepted with a count of 0, which arms an
// empty message.
TEST_F(DevkitBus, ArmingRefusesOtherCallsAndNullArguments) {
    korvex_property n{};
    EXPECT_EQ(korvex_control_deliver_inside(korvex_call_subscribe, "proxy", &n, 1), 87);
    EXPECT_EQ(korvex_control_deliver_inside(korvex_call_post, nullptr, &n, 1), 87);
    EXPECT_EQ(korvex_control_deliver_inside(korvex_call_post, "proxy", nullptr, 1), 87);
    // Reset drops an armed message with its reference.
    EXPECT_EQ(korvex_control_deliver_inside(korvex_call_post, "proxy", nullptr, 0), 0);
    korvex_control_reset();
}

TEST_F(DevkitBus, ResetCutsSubscriptionsOffButLeavesThemSafeToEnd) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    korvex_control_reset();
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
    push_numbered(1);
    korvex_control_flush();
    EXPECT_TRUE(seen.messages.empty());
    // Ended by hand so that the misuse count can be read afterwards. The pointer has to stay
    // usable although reset has already removed the subscriber from the channel.
    subscription.end();
    EXPECT_EQ(korvex_control_misuse_count(), 0u);
}

// --- The simulated service -------------------------------------------------

TEST_F(DevkitBus, ServiceAppliesEachChangeAndBroadcastsWhatItImplies) {
    // One request and its effect: fill adds the parameters to the envelope, expected_change edits
    // a copy of the starting state, and notifications lists what must follow the request, in
    // order.
    struct change_case {
        const char* label;
        const char* method;
        std::function<void(korvex::message&)> fill;
        std::function<void(korvex_service_state&)> expected_change;
        std::vector<std::string> notifications;
    };
    // The first case sends 5 and expects 1, because the service keeps a flag and not the number it
    // was given. The last two leave out a needed parameter and expect no change and no
    // notification, so a request is applied as a whole or not at all.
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
                 // The text fields start zeroed, so copying a text leaves zeros behind its end.
                 // The byte comparison below relies on that.
                 std::wcscpy(s.ip, L"10.0.0.9");
                 std::wcscpy(s.user_name, L"u");
                 std::wcscpy(s.password, L"p");
             },
         .notifications = {"proxy_changed", "proxy_settings_changed"}},
        {.label = "record without password",
         .method = "set_proxy",
         .fill =
             [](korvex::message& m) {
                 // Every field of the record but the password is present. The id, port and address
                 // given here must not be stored on their own.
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
        // Each case starts again from this state, so a change made by one case cannot show up in
        // the next. Type 1 makes the change to type 2 visible.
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
        // Comparing all the bytes also catches a change to a field that the request had no
        // business with, such as a type altered by set_proxy.
        EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0);
        std::vector<std::string> methods = seen.methods();
        // Taking the front of an empty vector, or erasing from it, is undefined, so the test stops
        // here if nothing arrived.
        ASSERT_FALSE(methods.empty());
        EXPECT_EQ(methods.front(), c.method); // the request itself
        methods.erase(methods.begin());
        EXPECT_EQ(methods, c.notifications);
    }
}

TEST_F(DevkitBus, NotificationsCarryTheEnvelopeAndTheNewValues) {
    korvex_service_state state{};
    // The type is not part of the request below. Finding 2 in the notification shows that the
    // service adds it from its own state.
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

    // The request comes first, then proxy_changed, then proxy_settings_changed. The count is
    // asserted because the indices 1 and 2 are used below.
    ASSERT_EQ(seen.messages.size(), 3u);
    const std::vector<korvex_property>& changed = seen.messages[1].properties;
    const char* names[] = {"module", "version", "method",    "type",    "id",
                           "port",   "ip",      "user_name", "password"};
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(changed.size(), std::size(names));
    for (std::size_t i = 0; i < changed.size(); ++i)
        EXPECT_STREQ(changed[i].name, names[i]);
    EXPECT_STREQ(changed[0].text, "proxy");
    EXPECT_EQ(changed[1].integer, 1);
    EXPECT_EQ(changed[3].integer, 2);
    // Wrapped in a wstring so that the contents are compared and not two addresses.
    EXPECT_EQ(std::wstring(changed[8].wtext), L"p");
    EXPECT_EQ(seen.messages[2].properties.size(), 3u); // settings changed: envelope only
}

// --- Hand-over rules and faults ---------------------------------------------

TEST_F(DevkitBus, SendAndPostRefuseWhatTheyCannotHandOver) {
    korvex::message_ref unprepared = request("get_proxy");
    korvex::message_ref reply;
    EXPECT_EQ(channel_->send(unprepared.get(), reply.put(), 100), korvex_result_not_prepared);
    EXPECT_EQ(channel_->post(unprepared.get()), korvex_result_not_prepared);

    // A channel on which no service listens. A send cannot be answered there and fails, while a
    // post expects no answer and succeeds even though nobody receives it.
    korvex::channel* elsewhere = api_->get_channel("nobody");
    korvex::message_ref message = request("get_proxy");
    message->prepare();
    EXPECT_EQ(elsewhere->send(message.get(), reply.put(), 100), korvex_result_no_service);
    EXPECT_EQ(elsewhere->post(message.get()), 0);
    EXPECT_FALSE(reply);

    // The address of an ordinary int: push has to recognise that this is no message of its own and
    // refuse it before using it as one.
    int not_a_message = 0;
    EXPECT_EQ(korvex_control_push("proxy", &not_a_message), korvex_result_invalid);
    EXPECT_EQ(korvex_control_calls(korvex_call_service_request), 0u);
}

TEST_F(DevkitBus, SilentServiceMakesSendWaitOutItsTimeOut) {
    // Shortens the unit that the helper's time-out of 100 is counted in, so the test can wait out
    // the whole time-out and still finish quickly.
    korvex_control_set_timeout_unit(1);
    arm(korvex_step_service_silent);
    korvex::message_ref message = request("get_enabled_state");
    korvex::message_ref reply;
    EXPECT_EQ(send(*message, reply), korvex_result_timeout);
    EXPECT_FALSE(reply);
}

TEST_F(DevkitBus, EachStepFaultFailsOneCallOnly) {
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
        {"set_callback refused", korvex_step_set_callback_refused,
         [this] {
             korvex::subscription* s = channel_->subscribe();
             recorder seen;
             const bool failed = s->set_callback(&recorder::callback, &seen, 0) == 9;
             EXPECT_EQ(korvex_control_push_properties("proxy", nullptr, 0), 0);
             korvex_control_flush();
             const bool installed = !seen.methods().empty();
             channel_->unsubscribe(s);
             EXPECT_NE(failed, installed) << "a refused callback was installed";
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

TEST_F(DevkitBus, CallsOnAFreedMessageAreCountedNotObeyed) {
    // A plain pointer and not a message_ref, because the test does the releasing itself and a
    // reference would release once more at the end.
    korvex::message* message = api_->create_message(0);
    // Taken while the message is still alive. The journal is searched by this id after the message
    // is gone.
    const std::uint64_t id = id_of(message);
    message->release();
    message->release();
    EXPECT_EQ(message->get_string("module"), nullptr);
    // The first release is proper and frees the message. The second release and the get_string
    // after it are the two misuses, and both still appear in the journal after the freed entry.
    EXPECT_EQ(korvex_control_misuse_count(), 2u);
    EXPECT_EQ(pk_test::ops_of(id),
              (std::vector<int>{korvex_op_create, korvex_op_release, korvex_op_freed,
                                korvex_op_release, korvex_op_get_string}));
    korvex_control_reset(); // the misuse was this test's point
}

// --- Pushing plain values -----------------------------------------------------

using pk_test::control_property;

// What a property holds for its kind; the fields of the other kinds do not
// count.
using held_value = std::tuple<std::string, std::int32_t, std::int64_t, std::string, std::wstring>;

// Fields that do not belong to the kind are replaced by zero or empty text, so that leftovers in
// them cannot make two equal properties differ. The text that does belong must end in a NUL, as it
// is read up to there.
held_value held(const korvex_property& p) {
    switch (p.kind) {
    case korvex_kind_integer:
        return {p.name, p.kind, p.integer, "", L""};
    case korvex_kind_string:
        return {p.name, p.kind, 0, p.text, L""};
    default:
        return {p.name, p.kind, 0, "", p.wtext};
    }
}

std::vector<held_value> held(const std::vector<korvex_property>& properties) {
    std::vector<held_value> values;
    for (const korvex_property& p : properties)
        values.push_back(held(p));
    return values;
}

// An integer property whose text fields hold no NUL: they are not read.
korvex_property integer_with_filled_texts(const char* name, std::int64_t value) {
    korvex_property p = control_property({name, value});
    std::memset(p.text, 'x', sizeof p.text);
    // wmemset counts in wide characters, so it takes the array's element count, where memset above
    // takes its size in bytes.
    std::wmemset(p.wtext, L'x', std::size(p.wtext));
    return p;
}

// The operations of the journal, without the subscriptions' set_callback.
std::vector<int> journaled_ops() {
    std::vector<int> ops;
    for (const korvex_journal_entry& e : pk_test::journal())
        if (e.op != korvex_op_set_callback)
            ops.push_back(e.op);
    return ops;
}

TEST_F(DevkitBus, PushedPropertiesArriveWithTheirKindsAndValuesInTheirOrder) {
    struct push_case {
        const char* label;
        std::vector<korvex_property> given;
        std::vector<korvex_property> expected;
    };
    // The texts include characters outside ASCII, in wide form and as the two bytes that UTF-8
    // uses for one letter, to show that they arrive unconverted.
    const std::vector<korvex_property> notification = {
        control_property({"module", std::string("proxy")}),
        control_property({"version", std::int64_t{1}}),
        control_property({"method", std::string("proxy_changed")}),
        control_property({"type", std::int64_t{2}}),
        control_property({"ip", std::wstring(L"10.0.0.1")}),
        control_property({"user_name", std::wstring(L"\u00e9l\u00e8ve \u4e2d")}),
        control_property({"note", std::string("caf\xc3\xa9")}),
    };
    // One less than each capacity is the longest that fits, because the last element must hold the
    // NUL.
    const std::vector<korvex_property> longest = {
        control_property({std::string(korvex_name_capacity - 1, 'n'), std::int64_t{3}}),
        control_property({"text", std::string(korvex_text_capacity - 1, 't')}),
        control_property({"wtext", std::wstring(korvex_text_capacity - 1, L'\u00fc')}),
    };
    const std::vector<korvex_property> empty_texts = {
        control_property({"", std::int64_t{0}}),
        control_property({"text", std::string()}),
        control_property({"wtext", std::wstring()}),
    };
    const std::vector<korvex_property> extremes = {
        control_property({"lowest", std::numeric_limits<std::int64_t>::min()}),
        control_property({"highest", std::numeric_limits<std::int64_t>::max()}),
    };
    // In the case with a repeated name, a=1, b=2, a="again" arrives as a="again", b=2. The later
    // value and its kind replace the earlier ones, but the property stays in first position.
    const std::vector<push_case> cases = {
        {"a notification with the service's envelope", notification, notification},
        {"no envelope at all",
         {control_property({"n", std::int64_t{7}})},
         {control_property({"n", std::int64_t{7}})}},
        {"the longest name and texts", longest, longest},
        {"an empty name and empty texts", empty_texts, empty_texts},
        {"the extreme integers", extremes, extremes},
        {"a name given twice keeps its first place",
         {control_property({"a", std::int64_t{1}}), control_property({"b", std::int64_t{2}}),
          control_property({"a", std::wstring(L"again")})},
         {control_property({"a", std::wstring(L"again")}),
          control_property({"b", std::int64_t{2}})}},
        {"an integer's text fields are not read",
         {integer_with_filled_texts("n", -5)},
         {control_property({"n", std::int64_t{-5}})}},
    };
    for (const push_case& c : cases) {
        SCOPED_TRACE(c.label);
        recorder seen;
        subscriber subscription(*channel_, &recorder::callback, &seen);
        // Cleared after subscribing, so that the journal of this round begins with the push and
        // its first entry is the creation of the message.
        korvex_control_clear_journal();
        ASSERT_EQ(korvex_control_push_properties("proxy", c.given.data(),
                                                 static_cast<std::uint32_t>(c.given.size())),
                  0);
        korvex_control_flush();

        ASSERT_EQ(seen.messages.size(), 1u);
        const std::vector<korvex_property>& arrived = seen.messages[0].properties;
        EXPECT_EQ(held(arrived), held(c.expected));
        for (const korvex_property& p : arrived) {
            // The length counts units of the text's own kind and leaves out the NUL, so the 8-bit
            // note above has length 5 for its four letters. Integers are left out of the
            // comparison below.
            const std::size_t length =
                p.kind == korvex_kind_string ? std::strlen(p.text) : std::wcslen(p.wtext);
            if (p.kind != korvex_kind_integer) {
                EXPECT_EQ(p.length, length) << p.name;
            }
        }
        // Made and freed by the bus alone: nothing else was done to it.
        EXPECT_EQ(journaled_ops(), (std::vector<int>{korvex_op_create, korvex_op_freed}));
        const std::vector<korvex_journal_entry> journal = pk_test::journal();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.front().value, korvex_origin_pushed);
    }
    // After all the cases the counter is still 0: the push makes its message without going through
    // the create_message call that clients use.
    EXPECT_EQ(korvex_control_calls(korvex_call_create_message), 0u);
}

TEST_F(DevkitBus, NoPropertiesPushAnEmptyMessage) {
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    // A null pointer is fine here because the count is 0. The same pointer with a count of 1 is
    // refused.
    ASSERT_EQ(korvex_control_push_properties("proxy", nullptr, 0), 0);
    korvex_control_flush();
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_TRUE(seen.messages[0].properties.empty());
}

TEST_F(DevkitBus, RefusedPushesPushNothing) {
    const korvex_property good = control_property({"n", std::int64_t{1}});
    // Copies a property that would be accepted and changes its kind alone, so the kind must be the
    // reason for the refusal.
    const auto with_kind = [&](std::int32_t kind) {
        korvex_property p = good;
        p.kind = kind;
        return p;
    };
    korvex_property unterminated_name = good;
    // Fills the array to its last byte, which leaves no NUL anywhere in it. The two texts below
    // are treated in the same way.
    std::memset(unterminated_name.name, 'n', sizeof unterminated_name.name);
    korvex_property unterminated_text = control_property({"t", std::string("x")});
    std::memset(unterminated_text.text, 't', sizeof unterminated_text.text);
    korvex_property unterminated_wtext = control_property({"w", std::wstring(L"x")});
    std::wmemset(unterminated_wtext.wtext, L'w', std::size(unterminated_wtext.wtext));

    struct refusal {
        const char* label;
        const char* channel;
        std::vector<korvex_property> properties;
        // Passes a null pointer but keeps the count of the list, which gives the combination of
        // null with a count of 1.
        bool null_properties = false;
    };
    // The last case puts two good properties ahead of the refused one. The whole list has to be
    // checked before a message is made, or the journal would show a creation.
    const std::vector<refusal> cases = {
        {"null channel", nullptr, {good}},
        {"null properties with a count", "proxy", {good}, true},
        {"kind 0", "proxy", {with_kind(0)}},
        {"kind 4", "proxy", {with_kind(4)}},
        {"kind -1", "proxy", {with_kind(-1)}},
        {"a name without its NUL", "proxy", {unterminated_name}},
        {"an 8-bit text without its NUL", "proxy", {unterminated_text}},
        {"a UTF-16 text without its NUL", "proxy", {unterminated_wtext}},
        {"a refused property after good ones", "proxy", {good, good, with_kind(9)}},
    };
    // One recorder and one clearing of the journal serve all the cases, so anything that a refused
    // push leaves behind also fails the rounds after it.
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    korvex_control_clear_journal();
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.label);
        const korvex_property* given = c.null_properties ? nullptr : c.properties.data();
        EXPECT_EQ(korvex_control_push_properties(c.channel, given,
                                                 static_cast<std::uint32_t>(c.properties.size())),
                  korvex_result_invalid);
        korvex_control_flush();
        EXPECT_TRUE(seen.messages.empty());
        EXPECT_TRUE(journaled_ops().empty()) << "a message was made";
        EXPECT_EQ(korvex_control_live_messages(), 0);
    }
}

// The control function is not the bus's create_message: faults of that step
// are left for the clients, and its deliveries follow the mode as any push.
TEST_F(DevkitBus, PushedPropertiesLeaveCreateMessageFaultsAndRunInlineBeforeReturning) {
    korvex_control_set_inline_delivery(1);
    // Armed before the push so that the push has the chance to use it up. It must still be pending
    // at the end.
    arm(korvex_step_create_message_null);
    recorder seen;
    subscriber subscription(*channel_, &recorder::callback, &seen);
    const korvex_property n = control_property({"n", std::int64_t{4}});
    ASSERT_EQ(korvex_control_push_properties("proxy", &n, 1), 0);

    ASSERT_EQ(seen.messages.size(), 1u) << "delivered before the push returned";
    EXPECT_EQ(seen.messages[0].thread, ::GetCurrentThreadId());
    EXPECT_EQ(seen.numbers(), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(korvex_control_pending_faults(), 1u);
    // The fault was never meant to fire, so it is taken back here and does not stay pending when
    // the test ends.
    korvex_control_clear_faults();
}

// --- The journal ------------------------------------------------------------

// The clients' tests read create_message's flags, send's time-out and
// set_callback's flags from the journal: it must hold what was passed, not
// what the clients are expected to pass.
TEST_F(DevkitBus, JournalKeepsThePlainArgumentsAsPassed) {
    // The arguments that follow, 5, 37, 9 and -2, are unlike the ones the other tests pass. A
    // journal that filled in usual values would not match them.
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
    // A null callback is accepted too, and the negative flags show that the sign survives in the
    // journal.
    EXPECT_EQ(subscription->set_callback(nullptr, nullptr, -2), 0);
    channel_->unsubscribe(subscription);

    std::vector<std::pair<int, std::int64_t>> arguments;
    for (const korvex_journal_entry& e : pk_test::journal()) {
        // The journal also has create entries for messages of other origins, such as pushed ones.
        // The origin in value picks out those that came from a create_message call.
        const bool made_by_caller =
            e.op == korvex_op_create && e.value == korvex_origin_create_message;
        if (made_by_caller || e.op == korvex_op_send || e.op == korvex_op_post ||
            e.op == korvex_op_set_callback)
            arguments.emplace_back(e.op, e.argument);
        if (e.op == korvex_op_set_callback) {
            // A set_callback concerns no message, so its entry has message 0 and carries the
            // channel's name instead.
            EXPECT_EQ(e.message, 0u);
            EXPECT_STREQ(e.name, "proxy");
            EXPECT_EQ(e.value, 0);
        }
    }
    // In the order of the calls. Post takes no plain argument, so its entry holds 0.
    const std::vector<std::pair<int, std::int64_t>> expected = {
        {korvex_op_create, 5},       {korvex_op_send, 37},         {korvex_op_post, 0},
        {korvex_op_set_callback, 9}, {korvex_op_set_callback, -2},
    };
    EXPECT_EQ(arguments, expected);
}

} // namespace

// --- Growing texts ----------------------------------------------------------

// A reader that measures a text twice sees it grow in between, at the first
// unit it reads again; one that reads no further than it measured never
// sees a change. Both kinds of text, from one unit up to the longest copy.
TEST_F(DevkitBus, GrowingTextGrowsWhenItsReaderComesBackToItsStart) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{259}, std::size_t{1024}}) {
        SCOPED_TRACE(length);
        korvex::message_ref message = make_message();
        // The temporary string is gone at the end of this statement, so the message has to keep a
        // copy of its own.
        message->set_string("narrow", std::string(length, 'n').c_str());
        message->set_wstring("wide", std::wstring(length, L'w').c_str());
        // Turned on after the texts are set and before they are fetched, and off again at the end
        // of each round, so every length starts from ordinary texts.
        korvex_control_set_growing_texts(1);

        const char* narrow = message->get_string("narrow");
        ASSERT_NE(narrow, nullptr);
        EXPECT_EQ(std::strlen(narrow), length);
        // The first count read up to the NUL, and starting over at the first unit is what sets off
        // the growth. A text of 1 now measures 301, and one of 1024 measures 1324.
        EXPECT_EQ(std::strlen(narrow), length + 300);
        // The original units stay in front and the 300 new ones follow where the NUL used to be.
        EXPECT_EQ(std::string(narrow + length), std::string(300, 'X'));

        const wchar_t* wide = message->get_wstring("wide");
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::wcslen(wide), length);
        EXPECT_EQ(std::wcslen(wide), length + 300);

        // Each call hands out a copy of its own (one per subscriber of a
        // message), and one set again holds the new text; turned off, the
        // text is handed out as it stands.
        const wchar_t* other = message->get_wstring("wide");
        // The first copy has already grown by now. A separate copy with its original length shows
        // that one reader's second look does not change what another reader sees.
        EXPECT_NE(other, wide);
        EXPECT_EQ(std::wcslen(other), length);
        message->set_wstring("wide", std::wstring(length, L'v').c_str());
        const wchar_t* again = message->get_wstring("wide");
        // Copies exactly the known length and so reads the first unit only once. Measuring with
        // wcslen first would turn this into the second reading and make the text grow too early.
        EXPECT_EQ(std::wstring(again, again + length), std::wstring(length, L'v'));
        // Looking at the NUL is still within what was measured and does not count as coming back.
        // Only the wcslen that follows starts again at the first unit, so the order of these
        // checks matters.
        EXPECT_EQ(again[length], L'\0');
        EXPECT_EQ(std::wcslen(again), length + 300);
        korvex_control_set_growing_texts(0);
        // A newly fetched text is measured here, since the copies handed out earlier were made
        // while growing was on.
        EXPECT_EQ(std::wcslen(message->get_wstring("wide")), length);
    }
}

TEST_F(DevkitBus, ResetTurnsGrowingTextsOff) {
    korvex_control_set_growing_texts(1);
    korvex_control_reset();
    korvex::message_ref message = make_message();
    message->set_wstring("wide", L"abc");
    const wchar_t* wide = message->get_wstring("wide");
    EXPECT_EQ(std::wcslen(wide), 3u);
    // The second measurement is the one that counts: had growing survived the reset, it would give
    // 303.
    EXPECT_EQ(std::wcslen(wide), 3u);
}
