// Both plug-ins bound to the devkit bus, and everything a host and the
// proxy service can do to them at once: threads pushing notifications,
// threads registering and removing observers, threads making requests (sets
// included, so the service's own notifications join in). Bounded in count;
// what it checks does not depend on how the threads were scheduled:
//   - every observer registered for the whole run got every pushed
//     notification exactly once, and with one delivery thread in the order
//     pushed; the service's notifications arrived once per set;
//   - no two fan-outs of one client overlapped or interleaved;
//   - an observer whose rem_observer returned true was never called again;
//   - every request succeeded with a consistent answer;
//   - nothing hung (the watchdog dumps the bus and the log, then fails), and
//     no message is left alive.
// PK_RELIABILITY_SCALE multiplies the counts (50 for the run by hand).

#include "scale.h"
#include "support/watchdog.h"
#include "support/worker.h"

#include "support/bus_messages.h"
#include "support/host_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::watchdog;
using pk_test::worker;

// Pushed notifications are "proxy_changed" with this ip and a unique id:
// (pusher + 1) << 24 | sequence number; "type" is pusher + 1 and "port" the
// id scrambled, so a torn record shows.
constexpr const wchar_t* pushed_ip = L"pushed";
// XOR ties a port to its id, so the receiver can check the pair without knowing what was sent: id
// 0x01000005 travels with port 0x5B5A5A5F, and a record mixed from two others fails the test. An
// all-zero record fails it too.
constexpr std::uint32_t port_mask = 0x5A5A5A5Au;
// The sequence number has the low 24 bits, so pushes_each must stay at or below 1 << 24 or it
// would run into the pusher's bits. Because the pusher part starts at 1, no pushed id is 0.
constexpr std::uint32_t pusher_shift = 24;

// The key of a fan-out: a pushed id, or one of these for the service's own
// notifications (below 1 << pusher_shift, so never a pushed id).
enum : std::uint64_t { key_settings = 1, key_type, key_state, key_service_proxy };

// What the observers of one client share to catch two fan-outs running at
// once (inside) or one starting before another has ended (current: the
// head observer, first in the order, sets the key of the fan-out it opens,
// and every later observer must see its own).
struct fan_out_watch {
    // Number of observer calls of this client now between the entry and the exit of on_call.
    std::atomic<int> inside{0};
    // Starts at 0, which is neither a key nor a pushed id, so a call that came before the head's
    // first one would count as an interleaving.
    std::atomic<std::uint64_t> current{0};
    std::atomic<std::uint64_t> overlaps{0};
    std::atomic<std::uint64_t> interleavings{0};
    // Counts calls to churned observers too, so it varies from run to run and is only printed, not
    // checked.
    std::atomic<std::uint64_t> calls{0};
};

// The head opens each fan-out, stable observers stay registered for the whole run beside it, and
// churned ones come and go.
enum class role { head, stable, churned };

// One template serves both clients because their observer interfaces have the same four callbacks.
// Each callback goes through on_call, which does the overlap, order and registration checks around
// the callback's own body.
template <typename Interface>
class stress_observer final : public Interface {
public:
    // The watch and the watchdog are kept by reference and used in every on_call, so both must
    // outlive the observer's last call.
    stress_observer(role r, fan_out_watch& watch, watchdog& dog)
        : role_(r), watch_(watch), dog_(dog) {}

    void proxy_settings_changed() override {
        on_call(key_settings, [this] { ++settings; });
    }
    void proxy_type_changed(std::int32_t type) override {
        on_call(key_type, [&] {
            ++types;
            if (type < 0 || type > 2)
                ++corrupt;
        });
    }
    void proxy_usage_state_changed(std::int32_t state) override {
        on_call(key_state, [&] {
            ++states;
            if (state != 0 && state != 1)
                ++corrupt;
        });
    }
    void proxy_changed(std::int32_t type, const proxy_set* set) override {
        // Without a record there is no key to pass to on_call, so this case is only counted as
        // corrupt and leaves the watch untouched.
        if (set == nullptr) {
            ++corrupt;
            return;
        }
        // The ip tells the two sources apart. A pushed record whose ip was damaged lands in this
        // branch as well, where the "10.0." prefix test marks it corrupt.
        if (std::wcscmp(set->ipAdr, pushed_ip) != 0) {
            on_call(key_service_proxy, [&] {
                ++service_proxies;
                if (set->port != (set->id ^ port_mask) || std::wcsncmp(set->ipAdr, L"10.0.", 5))
                    ++corrupt;
            });
            return;
        }
        // Each field is checked against the id or a known constant: for id 0x02000007 the type
        // must be 2 and the port 0x585A5A5D.
        on_call(set->id, [&] {
            if (type != static_cast<std::int32_t>(set->id >> pusher_shift) ||
                set->port != (set->id ^ port_mask) ||
                std::wcscmp(set->user_name, pk_test::secret_user) != 0 ||
                std::wcscmp(set->password, pk_test::secret_password) != 0)
                ++corrupt;
            // Leaves only the lambda; on_call still finishes its bookkeeping. A churned observer
            // misses whatever is pushed while it is not registered, so its list of ids could not
            // be compared with anything.
            if (role_ == role::churned)
                return;
            // With several delivery threads, successive calls can come from different threads, and
            // pushed() reads the list from the test's thread.
            const std::lock_guard hold(mutex_);
            pushed_.push_back(set->id);
        });
    }

    // Returns a copy made under the lock, so the caller can sort or compare it freely.
    [[nodiscard]] std::vector<std::uint32_t> pushed() const {
        const std::lock_guard hold(mutex_);
        return pushed_;
    }

    // Churned observers: true from just before add_observer until
    // rem_observer has returned true. A call while false is a call after
    // the registration ended.
    std::atomic<bool> may_be_registered{false};
    // Counted when the call enters. A call that arrives while rem_observer is still running is
    // allowed, because the flag is cleared only after that function has returned.
    std::atomic<std::uint64_t> calls_while_unregistered{0};

    // These four are compared with the set counters in tally at the end, for stable observers
    // only.
    std::atomic<std::uint64_t> settings{0};
    std::atomic<std::uint64_t> types{0};
    std::atomic<std::uint64_t> states{0};
    std::atomic<std::uint64_t> service_proxies{0};
    // Calls that carried a missing record, a value out of range or fields that do not belong
    // together.
    std::atomic<std::uint64_t> corrupt{0};

private:
    // Wraps one observer call. The body runs while inside is raised, so the window in which a
    // second fan-out would be noticed covers the body's work as well.
    template <typename Body>
    void on_call(std::uint64_t key, Body body) {
        // fetch_add returns the value before the addition: a lone call gets 0, while a call
        // entering beside another gets 1 or more and counts one overlap.
        if (watch_.inside.fetch_add(1) != 0)
            ++watch_.overlaps;
        // Relies on the head being called first in each fan-out. If the head stores 0x01000005 and
        // a second fan-out's head stores 0x02000007 before the first has reached its stable
        // observers, those find a foreign key and count interleavings.
        if (role_ == role::head)
            watch_.current.store(key);
        else if (watch_.current.load() != key)
            ++watch_.interleavings;
        // Stable observers never set the flag, so the role has to be tested first.
        if (role_ == role::churned && !may_be_registered.load())
            ++calls_while_unregistered;
        body();
        ++watch_.calls;
        watch_.inside.fetch_sub(1);
        // Deliveries count as progress too, so a run in which only the queue is draining does not
        // trip the watchdog.
        dog_.progress();
    }

    const role role_;
    fan_out_watch& watch_;
    watchdog& dog_;
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> pushed_;
};

using app_stress_observer = stress_observer<client_observer_app>;
using core_stress_observer = stress_observer<client_observer_core>;

// Counts of the run, for the checks and the dump.
struct tally {
    std::atomic<std::uint64_t> pushes{0};
    std::atomic<std::uint64_t> churn_cycles{0};
    std::atomic<std::uint64_t> requests{0};
    // The three set counters give the number of service notifications each stable observer must
    // have received. They go up after the request returns, so a notification may arrive before its
    // count; they are compared only once all workers have ended.
    std::atomic<std::uint64_t> set_enabled{0};
    std::atomic<std::uint64_t> set_type{0};
    std::atomic<std::uint64_t> set_proxy{0};
    std::atomic<std::uint64_t> failures{0};
    std::mutex mutex;
    std::string first_failure;

    void fail(const std::string& what) {
        // Only the thread that moves the count from 0 to 1 writes the text, so later failures,
        // often consequences of the first, do not replace it.
        if (failures.fetch_add(1) == 0) {
            const std::lock_guard hold(mutex);
            first_failure = what;
        }
    }
};

// At scale 1 this makes 3 x 1000 pushes, 2 x 1000 churn cycles on each of the two clients and 3 x
// 500 requests for each test parameter.
struct sizes {
    std::uint32_t pushers = 3;
    std::uint32_t pushes_each;
    std::uint32_t churners_per_client = 2;
    std::uint32_t churn_cycles_each;
    std::uint32_t requesters = 3;
    std::uint32_t requests_each;
    std::uint32_t stable_per_client = 3; // the head included
};

sizes run_sizes() {
    const std::uint32_t scale = pk_test::scale();
    // Value initialisation zeroes the three counts without a default and keeps the defaults of the
    // others.
    sizes s{};
    s.pushes_each = 1000 * scale;
    s.churn_cycles_each = 1000 * scale;
    s.requests_each = 500 * scale;
    return s;
}

// Builds a record that passes both checks made on service records, the port mask and the "10.0."
// prefix. Id 0x200005 with host 2 becomes 10.0.2.5.
proxy_set service_record(std::uint32_t id, std::uint32_t host) {
    const std::wstring ip =
        L"10.0." + std::to_wstring(host % 256) + L"." + std::to_wstring(id % 256);
    return pk_test::make_record(id, ip.c_str(), id ^ port_mask);
}

// Gives the service a valid starting record, since a requester may read the proxy before any
// thread has set one; the port check in request() would reject an id and port that do not match.
void seed_service() {
    korvex_service_state state{};
    state.enabled = 1;
    state.type = 1;
    const proxy_set record = service_record(1, 0);
    state.id = record.id;
    state.port = record.port;
    // _TRUNCATE cuts a string that is too long for the field and still terminates it.
    wcsncpy_s(state.ip, record.ipAdr, _TRUNCATE);
    wcsncpy_s(state.user_name, record.user_name, _TRUNCATE);
    wcsncpy_s(state.password, record.password, _TRUNCATE);
    korvex_control_set_service_state(&state);
}

// Sends the fields that proxy_changed in the observer checks; a field changed here has to be
// changed there as well.
void push_marked(std::uint32_t id) {
    pk_test::push({{"module", std::string("proxy")},
                   {"version", std::int64_t{1}},
                   {"method", std::string("proxy_changed")},
                   {"type", std::int64_t{id >> pusher_shift}},
                   {"id", std::int64_t{id}},
                   {"port", std::int64_t{id ^ port_mask}},
                   {"ip", std::wstring(pushed_ip)},
                   {"user_name", std::wstring(pk_test::secret_user)},
                   {"password", std::wstring(pk_test::secret_password)}});
}

// Pushing is quicker than delivering: without a bound the pushers would be
// done long before the deliveries, and the long run would queue all its
// messages at once. Waiting for the queue to shrink is flow control only;
// nothing checked depends on it.
void keep_pace() {
    // An approximate bound: pushers that test the count at the same moment can all pass, and
    // messages caused by the requesters count too.
    constexpr std::int64_t most_in_flight = 64;
    // Reports no progress while it waits, so if deliveries stop and everything else stands still,
    // the watchdog still fires.
    while (korvex_control_live_messages() > most_in_flight)
        ::SwitchToThread();
}

void dump_bus_and_log(std::FILE* out) {
    // Indexed by the bus's call number. The loop starts at 1, so entry 0 is a filler, and the
    // table must keep the order of those numbers and reach up to korvex_call_unsubscribe_wait.
    static const char* const call_names[] = {"",
                                             "dalo_get_interface",
                                             "get_component",
                                             "component_get_interface",
                                             "api",
                                             "create_message",
                                             "get_channel",
                                             "post",
                                             "send",
                                             "subscribe",
                                             "unsubscribe",
                                             "subscription_channel",
                                             "set_callback",
                                             "delivery",
                                             "service_request",
                                             "unsubscribe_wait"};
    std::fprintf(out, "bus calls:");
    for (int call = 1; call <= korvex_call_unsubscribe_wait; ++call)
        std::fprintf(out, " %s=%llu", call_names[call],
                     static_cast<unsigned long long>(korvex_control_calls(call)));
    std::fprintf(out, "\nlive references %lld, live messages %lld, misuse %llu, subscribers %u\n",
                 static_cast<long long>(korvex_control_live_references()),
                 static_cast<long long>(korvex_control_live_messages()),
                 static_cast<unsigned long long>(korvex_control_misuse_count()),
                 korvex_control_subscriber_count("proxy"));
    const std::int32_t count = fennet_record_count();
    std::fprintf(out, "log records %d (overflow %d), the last ones:\n", count,
                 fennet_overflow_count());
    fennet_record record{};
    // Prints at most 16 records: with 40 in the log it starts at 24, with 5 it starts at 0.
    for (std::int32_t i = std::max(0, count - 16); i < count; ++i)
        if (fennet_record_at(i, &record) != 0)
            std::fprintf(out, "  [%u] %ls: %ls\n", record.thread_id, record.function, record.text);
}

// The parameter is the number of delivery threads of the bus.
class Stress : public pk_test::host_fixture, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    // The service state and the delivery threads are set before the plug-ins are bound, so neither
    // client can meet the unseeded state.
    void SetUp() override {
        host_fixture::SetUp();
        seed_service();
        korvex_control_set_delivery_threads(GetParam());
        bind_both();
    }

    // One churner: registers and removes its own two observers on one
    // client, over and over, with a duplicate and a wrong cookie now and
    // then, which must be refused.
    template <typename Client, typename Observer>
    void churn(Client* client, Observer& first, Observer& second, std::uintptr_t cookie) {
        for (std::uint32_t cycle = 0; cycle < size.churn_cycles_each; ++cycle) {
            // Alternating leaves each observer unregistered for a whole cycle of the other one,
            // which gives a late call time to show up as calls_while_unregistered.
            Observer& observer = cycle % 2 == 0 ? first : second;
            // Must come before add_observer: a delivery thread may call the observer before
            // add_observer has returned.
            observer.may_be_registered = true;
            if (!client->add_observer(&observer, cookie))
                counts.fail("add_observer refused a new registration");
            // Cycles 1, 5, 9 and so on try a duplicate, cycles 3, 7, 11 a wrong cookie; even
            // cycles are plain. The registration from above must survive both attempts, as the
            // removal below shows.
            if (cycle % 4 == 1 && client->add_observer(&observer, cookie))
                counts.fail("add_observer accepted a duplicate");
            if (cycle % 4 == 3 && client->rem_observer(&observer, cookie + 1))
                counts.fail("rem_observer removed a pair that was never registered");
            if (!client->rem_observer(&observer, cookie))
                counts.fail("rem_observer did not find a registration");
            observer.may_be_registered = false;
            ++counts.churn_cycles;
            dog->progress();
        }
    }

    // Makes one random request: draws 0 to 5 read through either client, 6 to 8 set through the
    // app client. Each set also adds to its counter, which the notification totals are checked
    // against.
    void request(std::mt19937& random, std::uint32_t requester, std::uint32_t i) {
        bool enabled = false;
        // Not a valid type, so a call that reports success without writing its result fails the
        // range check. The zeroed record does the same for the port check.
        std::int32_t type = -1;
        proxy_set record{};
        std::uint32_t result = 0;
        bool consistent = true;
        switch (random() % 9) {
        case 0:
            result = app->get_enabled_state(&enabled);
            break;
        case 1:
            result = app->get_proxy_type(&type);
            consistent = type >= 0 && type <= 2;
            break;
        case 2:
            result = app->get_proxy(static_cast<std::int32_t>(i % 3), &record);
            // Holds whichever requester set the proxy last, because every record stored in this
            // test is built by service_record; a mix of two records would fail.
            consistent = record.port == (record.id ^ port_mask);
            break;
        case 3:
            result = core->get_enabled_state(&enabled);
            break;
        case 4:
            result = core->get_proxy_type(&type);
            consistent = type >= 0 && type <= 2;
            break;
        case 5:
            result = core->get_proxy(&record);
            consistent = record.port == (record.id ^ port_mask);
            break;
        case 6:
            result = app->set_enabled_state(random() % 2 == 0);
            ++counts.set_enabled;
            break;
        case 7:
            result = app->set_proxy_type(static_cast<std::int32_t>(random() % 3));
            ++counts.set_type;
            break;
        default: {
            // Requester 2 with i = 7 gives id 0x300007 and ip 10.0.3.7. These ids are told from
            // pushed ones by the ip, not by their value.
            const proxy_set next = service_record((requester + 1) << 20 | i, requester + 1);
            result = app->set_proxy(&next);
            ++counts.set_proxy;
            break;
        }
        }
        if (result != 0)
            counts.fail("a request returned " + std::to_string(result));
        if (!consistent)
            counts.fail("a request read an inconsistent answer");
        ++counts.requests;
        dog->progress();
    }

    // Runs on the watchdog's dump thread while the workers may be stuck. It reads the counts and
    // watches through atomics and does not take the tally's mutex, which a stuck thread could
    // hold.
    void dump(std::FILE* out) {
        std::fprintf(out,
                     "delivery threads %u; pushes %llu, churn cycles %llu, requests %llu, "
                     "failures %llu\n",
                     GetParam(), static_cast<unsigned long long>(counts.pushes.load()),
                     static_cast<unsigned long long>(counts.churn_cycles.load()),
                     static_cast<unsigned long long>(counts.requests.load()),
                     static_cast<unsigned long long>(counts.failures.load()));
        for (const auto* watch : {&app_watch, &core_watch})
            std::fprintf(out, "%s fan-outs: inside %d, current key %llu, observer calls %llu\n",
                         watch == &app_watch ? "app" : "core", watch->inside.load(),
                         static_cast<unsigned long long>(watch->current.load()),
                         static_cast<unsigned long long>(watch->calls.load()));
        dump_bus_and_log(out);
    }

    const sizes size = run_sizes();
    tally counts;
    // One watch per client, because fan-outs of different clients may run at the same time; only
    // those of one client must not.
    fan_out_watch app_watch;
    fan_out_watch core_watch;
    // Declared last and so destroyed first: its thread can call dump(), which uses the members
    // above. This matters when a failed ASSERT leaves the test before dog.reset().
    std::unique_ptr<watchdog> dog;
};

// Every stable observer of one client saw the same pushed ids in the same
// order (fan-outs of one client are serialised), each pushed id once.
template <typename Observer>
void expect_every_push_once(const std::vector<std::unique_ptr<Observer>>& stable,
                            const std::vector<std::uint32_t>& all_pushed, const char* client) {
    // The head's list serves as the reference; the others are compared with it unsorted, so a
    // difference in order alone fails too.
    const std::vector<std::uint32_t> reference = stable.front()->pushed();
    std::vector<std::uint32_t> sorted = reference;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.size(), all_pushed.size()) << client << ": pushes lost or duplicated";
    // Needed beside the size check: one id lost and another delivered twice leave the size right.
    EXPECT_TRUE(sorted == all_pushed) << client << ": not every pushed id arrived exactly once";
    for (const auto& observer : stable)
        EXPECT_TRUE(observer->pushed() == reference)
            << client << ": two observers saw different sequences";
}

// Each pusher's ids in the order it pushed them.
void expect_push_order(const std::vector<std::uint32_t>& seen, const char* client) {
    // One slot per id >> pusher_shift, so the values 1 to 15 fit; slot 0 stays unused.
    std::vector<std::uint32_t> last_of_pusher(16, 0);
    std::uint64_t out_of_order = 0;
    for (const std::uint32_t id : seen) {
        std::uint32_t& last = last_of_pusher[id >> pusher_shift];
        // 0 means nothing seen yet from this pusher. The sequence 0x01000000, 0x02000000,
        // 0x01000001 is in order, as each pusher is judged alone; 0x01000002 followed by
        // 0x01000001 counts one.
        if (last != 0 && id <= last)
            ++out_of_order;
        last = id;
    }
    EXPECT_EQ(out_of_order, 0u) << client << ": pushes delivered out of their order";
}

TEST_P(Stress, PushesChurnAndRequestsAtOnce) {
    // Created before the observers, which take a reference to it, and before the workers, which
    // report progress to it.
    dog = std::make_unique<watchdog>("stress", [this](std::FILE* out) { dump(out); });

    std::vector<std::unique_ptr<app_stress_observer>> app_stable;
    std::vector<std::unique_ptr<core_stress_observer>> core_stable;
    for (std::uint32_t i = 0; i < size.stable_per_client; ++i) {
        // The first observer added is the head, and all stable ones are registered before any
        // worker starts, so churned observers come after them in the order.
        const role r = i == 0 ? role::head : role::stable;
        app_stable.push_back(std::make_unique<app_stress_observer>(r, app_watch, *dog));
        core_stable.push_back(std::make_unique<core_stress_observer>(r, core_watch, *dog));
        // Cookies 1 to 3 for the stable observers; the churners use 100 and up.
        ASSERT_TRUE(app->add_observer(app_stable.back().get(), i + 1));
        ASSERT_TRUE(core->add_observer(core_stable.back().get(), i + 1));
    }
    std::vector<std::unique_ptr<app_stress_observer>> app_churned;
    std::vector<std::unique_ptr<core_stress_observer>> core_churned;
    // Two for each churner: churner c owns 2c and 2c + 1, so no two threads touch the registration
    // of the same observer.
    for (std::uint32_t i = 0; i < 2 * size.churners_per_client; ++i) {
        app_churned.push_back(
            std::make_unique<app_stress_observer>(role::churned, app_watch, *dog));
        core_churned.push_back(
            std::make_unique<core_stress_observer>(role::churned, core_watch, *dog));
    }

    // Manual-reset, so one SetEvent releases all workers, including any that reach the wait only
    // afterwards.
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(go, nullptr);
    const auto on_go = [go](auto body) {
        return [go, body] {
            ::WaitForSingleObject(go, INFINITE);
            body();
        };
    };
    std::vector<std::pair<std::string, std::unique_ptr<worker>>> workers;
    for (std::uint32_t p = 0; p < size.pushers; ++p)
        workers.emplace_back("pusher " + std::to_string(p),
                             std::make_unique<worker>(on_go([this, p] {
                                 for (std::uint32_t seq = 0; seq < size.pushes_each; ++seq) {
                                     keep_pace();
                                     // For p = 1 and seq = 3 the id is 0x02000003.
                                     push_marked((p + 1) << pusher_shift | seq);
                                     ++counts.pushes;
                                     dog->progress();
                                 }
                             })));
    for (std::uint32_t c = 0; c < size.churners_per_client; ++c) {
        // Steps of 10 keep the wrong cookie of churn(), cookie + 1, clear of the other churner's:
        // 101 and 111 are never registered.
        const std::uintptr_t cookie = 100 + 10 * c;
        workers.emplace_back("app churner " + std::to_string(c),
                             std::make_unique<worker>(on_go([this, c, cookie, &app_churned] {
                                 churn(app, *app_churned[2 * c], *app_churned[2 * c + 1], cookie);
                             })));
        workers.emplace_back("core churner " + std::to_string(c),
                             std::make_unique<worker>(on_go([this, c, cookie, &core_churned] {
                                 churn(core, *core_churned[2 * c], *core_churned[2 * c + 1],
                                       cookie);
                             })));
    }
    for (std::uint32_t q = 0; q < size.requesters; ++q)
        workers.emplace_back("requester " + std::to_string(q),
                             std::make_unique<worker>(on_go([this, q] {
                                 // A fixed seed per requester repeats the same sequence of
                                 // requests in each run, although their interleaving with other
                                 // threads differs.
                                 std::mt19937 random(1234 + q);
                                 for (std::uint32_t i = 0; i < size.requests_each; ++i)
                                     request(random, q, i);
                             })));

    ::SetEvent(go);
    for (const auto& [name, w] : workers) {
        // The observers, the event and the vectors captured by reference must stay alive until
        // each worker has been joined here.
        dog->join(*w, name.c_str());
        EXPECT_EQ(w->error(), "") << name;
    }
    ::CloseHandle(go);
    // The checks below compare totals, so notifications still queued when the last worker ended
    // have to be delivered first.
    korvex_control_flush();

    EXPECT_EQ(counts.failures.load(), 0u) << counts.first_failure;
    EXPECT_EQ(app_watch.overlaps.load(), 0u) << "two app fan-outs ran at once";
    EXPECT_EQ(core_watch.overlaps.load(), 0u) << "two core fan-outs ran at once";
    EXPECT_EQ(app_watch.interleavings.load(), 0u) << "app fan-outs interleaved";
    EXPECT_EQ(core_watch.interleavings.load(), 0u) << "core fan-outs interleaved";

    // Filled in ascending order, as expect_every_push_once needs to compare it with a sorted list.
    std::vector<std::uint32_t> all_pushed;
    for (std::uint32_t p = 0; p < size.pushers; ++p)
        for (std::uint32_t seq = 0; seq < size.pushes_each; ++seq)
            all_pushed.push_back((p + 1) << pusher_shift | seq);
    expect_every_push_once(app_stable, all_pushed, "app");
    expect_every_push_once(core_stable, all_pushed, "core");
    // With more than one delivery thread the queue order is not kept, so only the checks above
    // apply. Core needs no order check of its own, since its sequence was just compared with
    // app's.
    if (GetParam() == 1) {
        // One delivery thread: both clients in the one order of the queue.
        EXPECT_TRUE(app_stable.front()->pushed() == core_stable.front()->pushed());
        expect_push_order(app_stable.front()->pushed(), "app");
    }

    const auto expect_service_notifications = [&](const auto& observer, const char* client) {
        // One set_proxy raises both proxy_changed and proxy_settings_changed, hence the same
        // expected count for service_proxies and settings; the other two sets raise one
        // notification each.
        EXPECT_EQ(observer.types.load(), counts.set_type.load()) << client;
        EXPECT_EQ(observer.states.load(), counts.set_enabled.load()) << client;
        EXPECT_EQ(observer.service_proxies.load(), counts.set_proxy.load()) << client;
        EXPECT_EQ(observer.settings.load(), counts.set_proxy.load()) << client;
        EXPECT_EQ(observer.corrupt.load(), 0u) << client << ": a value arrived damaged";
    };
    for (const auto& observer : app_stable)
        expect_service_notifications(*observer, "app");
    for (const auto& observer : core_stable)
        expect_service_notifications(*observer, "core");

    // Churned observers get no check on totals, because how many notifications fall into their
    // registrations depends on scheduling.
    const auto expect_silent_after_removal = [&](const auto& observer) {
        EXPECT_EQ(observer.calls_while_unregistered.load(), 0u)
            << "an observer was called after rem_observer returned true";
        EXPECT_EQ(observer.corrupt.load(), 0u);
    };
    for (const auto& observer : app_churned)
        expect_silent_after_removal(*observer);
    for (const auto& observer : core_churned)
        expect_silent_after_removal(*observer);

    for (std::uint32_t i = 0; i < size.stable_per_client; ++i) {
        // The same observer and cookie pair as in add_observer; another cookie would not match.
        EXPECT_TRUE(app->rem_observer(app_stable[i].get(), i + 1));
        EXPECT_TRUE(core->rem_observer(core_stable[i].get(), i + 1));
    }
    korvex_control_flush();
    EXPECT_EQ(korvex_control_live_messages(), 0) << "a message was left alive";
    EXPECT_EQ(korvex_control_live_references(), 0) << "a message reference was left";

    std::ostringstream figures;
    figures << "[ figures  ] delivery threads " << GetParam() << ": " << counts.pushes
            << " notifications pushed, each received exactly once by all "
            << 2 * size.stable_per_client << " whole-run observers; "
            << app_watch.calls + core_watch.calls << " observer calls in all; "
            << counts.churn_cycles << " registrations churned; " << counts.requests << " requests ("
            << counts.set_enabled + counts.set_type + counts.set_proxy << " sets); failures "
            << counts.failures << ", overlaps " << app_watch.overlaps + core_watch.overlaps
            << ", interleavings " << app_watch.interleavings + core_watch.interleavings
            << ", messages left alive " << korvex_control_live_messages() << "\n";
    std::fputs(figures.str().c_str(), stdout);
    // Stops the watchdog's thread before teardown, which reports no progress. No observer may be
    // called from here on, as on_call uses the watchdog; all are removed and the bus has been
    // flushed.
    dog.reset();
}

// One thread makes the order checks possible; four let deliveries run at once, which puts the
// serialisation of fan-outs to the test.
INSTANTIATE_TEST_SUITE_P(DeliveryThreads, Stress, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& param) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite.
                             return "DeliveryThreads" + std::to_string(param.param);
                         });

} // namespace
