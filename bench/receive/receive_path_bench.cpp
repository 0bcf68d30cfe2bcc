// The receive path of the library alone: one core client built into this
// program, its receive_callback driven directly with prepared messages of
// the benchmark's own (no bus), and a logging stand-in in place of the
// logging library's LogWrite that returns at once (log_stand_in.h):
//   - one proxy_type_changed notification with one observer, against its
//     floor: a hand-written sequence of exactly the steps that notification
//     prescribes, each done the cheapest way, on the same message object and
//     the same stand-in (receive_floor.h lists them);
//   - the growth from 1 thread to 4 sharing it: the time to drain the same
//     prepared messages with 4 threads sharing the client against 1 thread,
//     the same for the floor with 4 threads sharing its one lock, and the
//     library's growth over the floor's, which has the goal. The client
//     serialises its fan-outs on observer_lock, so the 4 threads overlap
//     only outside it: what this shows is what the library's own locking and
//     shared counters cost under contention, which the devkit bus's own
//     locks hide in receive_bench.
// Every ratio is the median of paired samples, a goal decided on its 95%
// interval: met, missed or inconclusive (paired.h).
//
// Why the growth's goal is the library's growth over the floor's, and the
// library's own growth is information. The floor is the same steps under
// the same kind of lock with the client's spin count, laid out the cheapest
// way, and on this platform it grows by itself: while 3 threads spin for
// the lock, the holder's steps inside it take 1.5 to 1.7 times as long as
// alone (the clock's calls; the module-wide count, which every thread moves
// for its lines outside the lock too; the lines of the locks and of the
// message, which each new holder fetches from the previous one's core), and
// each hand-over of the lock adds its own cost. On a 15-core machine that
// other programs kept busy, the floor's own growth was 1.18x to 1.58x over
// 50 runs (median 1.32x), above 1.2x in all but one: a goal of 1.2x on the
// library's own growth is out of reach of any implementation of these
// steps, and that growth rises and falls with the machine's load as the
// floor's does. The library's growth divided by the floor's, both measured
// in the same rounds, is what the library's own choices add (its layout,
// its locks' settings), and it moves far less with the load.
//
// Each result is a line "name | measured | goal | met"; lines starting with
// '#' give the absolute figures. Run by hand (scripts/bench).

#include "bench_timing.h"
#include "log_stand_in.h"
#include "paired.h"
#include "receive_floor.h"

#include "client/proxy_client.h"
#include "client/subscription_binding.h"
#include "korvex/korvex.h"

#include <fennet_control.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using bench_support::now_ns;
using bench_support::receive_floor;
using proxy_korvex::client_core;
using proxy_korvex::subscription_binding;
using core_client = proxy_korvex::proxy_client<proxy_korvex::core_client_traits>;

// Notifications per sample of the floor comparison.
constexpr int notifications_per_sample = 2000;
// Messages drained per sample of the growth rows: long enough for the
// threads' start to vanish in it (a few milliseconds).
constexpr int drained_messages = 8000;
constexpr int sharing_threads = 4;
static_assert(drained_messages % sharing_threads == 0);
constexpr int pairs = 41;
static_assert(pairs >= bench_support::least_pairs);

// ---------------------------------------------------------------------------
// What arrives

// A proxy_type_changed notification as the service sends it: "module",
// "version", "method", "type". Read-only once made; what the receive path
// never calls does nothing.
class prepared_message final : public korvex::message {
public:
    std::int64_t get_int(const char* name) override {
        if (std::strcmp(name, "type") == 0)
            return 1;
        if (std::strcmp(name, "version") == 0)
            return 1;
        return 0;
    }
    const char* get_string(const char* name) override {
        if (std::strcmp(name, "module") == 0)
            return "proxy";
        if (std::strcmp(name, "method") == 0)
            return "proxy_type_changed";
        return nullptr;
    }
    const wchar_t* get_wstring(const char*) override { return nullptr; }
    bool has_property(const char* name, std::int32_t kind) override {
        if (kind == korvex::kind_integer)
            return std::strcmp(name, "type") == 0 || std::strcmp(name, "version") == 0;
        if (kind == korvex::kind_string)
            return std::strcmp(name, "module") == 0 || std::strcmp(name, "method") == 0;
        return false;
    }
    void set_int(const char*, std::int64_t) override {}
    void set_string(const char*, const char*) override {}
    void set_wstring(const char*, const wchar_t*) override {}
    void prepare() override {}
    // The benchmark owns its messages; the receive path only borrows them.
    void add_ref() override {}
    void release() override {}
};

// The channel a subscription record names. Nothing here unsubscribes: the
// record is freed as one that was never adopted.
class unused_channel final : public korvex::channel {
public:
    std::int32_t post(korvex::message*) override { return -1; }
    std::int32_t send(korvex::message*, korvex::message**, std::uint32_t) override { return -1; }
    korvex::subscription* subscribe() override { return nullptr; }
    void unsubscribe(korvex::subscription*) override {}
};

class counting_observer final : public proxy_korvex::client_observer_core {
public:
    void proxy_settings_changed() override { ++calls; }
    void proxy_type_changed(std::int32_t type) override { calls += static_cast<unsigned>(type); }
    void proxy_usage_state_changed(std::int32_t) override { ++calls; }
    void proxy_changed(std::int32_t, const proxy_korvex::proxy_set*) override { ++calls; }
    std::atomic<unsigned> calls{0};
};

// ---------------------------------------------------------------------------
// The library: one client with one observer, and the record of a
// subscription that the bus would hand back with each delivery.

class delivering_client {
public:
    delivering_client()
        : record_(
              new subscription_binding(channel_, static_cast<core_client*>(&client_), nullptr)) {
        if (!client_.add_observer(&observer_, 0))
            throw std::runtime_error("add_observer failed");
    }
    ~delivering_client() { client_.rem_observer(&observer_, 0); }
    delivering_client(const delivering_client&) = delete;
    delivering_client& operator=(const delivering_client&) = delete;

    void deliver(korvex::message& message) {
        core_client::receive_callback(&message, record_.get());
    }

    [[nodiscard]] unsigned observer_calls() const { return observer_.calls.load(); }

private:
    unused_channel channel_;
    client_core client_;
    counting_observer observer_;
    std::unique_ptr<subscription_binding, proxy_korvex::unadopted_record_deleter> record_;
};

// ---------------------------------------------------------------------------
// Measurements

void report_floor(delivering_client& library, logging::LogWrite_fn* stand_in) {
    counting_observer floor_observer;
    receive_floor floor(floor_observer, stand_in);
    prepared_message message;
    const auto through_library = bench_support::per_call(
        [&library, &message] { library.deliver(message); }, notifications_per_sample);
    const auto through_floor = bench_support::per_call(
        [&floor, &message] { floor.receive(message); }, notifications_per_sample);

    const unsigned before = library.observer_calls();
    const bench_support::paired_ratio result =
        bench_support::measure_pairs(through_library, through_floor, pairs);
    if (library.observer_calls() == before || floor_observer.calls.load() == 0)
        throw std::runtime_error("a notification did not reach its observer");
    bench_support::detail("receive path per notification", result, "library", "floor");
    bench_support::ratio_row("receive path per notification, library (logging stand-in) vs its "
                             "floor",
                             result, bench_support::at_most(1.2));
}

// The time to drain `messages` with `threads` threads, each delivering its
// own share in turn through `deliver`, from the moment they are let go to
// the last one's end, per message.
template <typename Deliver>
double drain_ns(Deliver& deliver, std::vector<prepared_message>& messages, int threads) {
    const std::size_t share = messages.size() / static_cast<std::size_t>(threads);
    const double elapsed = bench_support::together_ns(threads, [&](int t) {
        const std::size_t first = share * static_cast<std::size_t>(t);
        for (std::size_t i = first; i < first + share; ++i)
            deliver(messages[i]);
    });
    return elapsed / static_cast<double>(messages.size());
}

// The library's growth and the floor's, their pairs taken in turn within
// each round, so that a busy spell of the machine hits both alike; the goal
// is on the one over the other (see the top of this file).
void report_growth(delivering_client& library, logging::LogWrite_fn* stand_in) {
    std::vector<prepared_message> messages(drained_messages);
    counting_observer floor_observer;
    receive_floor floor(floor_observer, stand_in);
    auto through_library = [&library](korvex::message& message) { library.deliver(message); };
    auto through_floor = [&floor](korvex::message& message) { floor.receive(message); };
    auto library_shared = [&] { return drain_ns(through_library, messages, sharing_threads); };
    auto library_alone = [&] { return drain_ns(through_library, messages, 1); };
    auto floor_shared = [&] { return drain_ns(through_floor, messages, sharing_threads); };
    auto floor_alone = [&] { return drain_ns(through_floor, messages, 1); };

    const unsigned before = library.observer_calls();
    bench_support::pair_series warm_up;
    bench_support::run_pair(warm_up, 0, library_shared, library_alone);
    bench_support::run_pair(warm_up, 1, floor_shared, floor_alone);
    bench_support::pair_series library_series;
    bench_support::pair_series floor_series;
    for (int i = 0; i < pairs; ++i) {
        bench_support::run_pair(library_series, i, library_shared, library_alone);
        bench_support::run_pair(floor_series, i, floor_shared, floor_alone);
    }
    // The floor's observer adds the type, 1, for each message.
    const unsigned expected = (pairs + 1) * 2 * drained_messages;
    if (library.observer_calls() - before != expected || floor_observer.calls.load() != expected)
        throw std::runtime_error("not every message reached the observer exactly once");

    const bench_support::paired_ratio through_client = library_series.result();
    const bench_support::paired_ratio through_own = floor_series.result();
    bench_support::detail("receive path drain per message, 4 threads sharing one client vs 1 "
                          "thread",
                          through_client, "4 threads", "1 thread");
    bench_support::ratio_row("receive path in-process, 4 threads sharing one client vs 1 thread",
                             through_client, bench_support::no_goal());
    bench_support::detail("floor drain per message, 4 threads sharing its lock vs 1 thread",
                          through_own, "4 threads", "1 thread");
    bench_support::ratio_row("receive path in-process floor, 4 threads sharing its lock vs 1 "
                             "thread",
                             through_own, bench_support::no_goal());
    bench_support::growth_row("receive path in-process growth, library / floor (4 threads vs 1)",
                              through_client, through_own, bench_support::at_most(1.2));
}

} // namespace

int main() {
    try {
        // The stand-in takes the place of LogWrite; the devkit's library,
        // which the binding finds, records nothing meanwhile.
        fennet_set_recording(0);
        fennet_set_stderr(0);
        (void)now_ns();
        const bench_support::log_write_in_place stand_in(&bench_support::write_nothing);
        delivering_client library;
        report_floor(library, stand_in.write());
        report_growth(library, stand_in.write());
        return 0;
    } catch (const std::exception& failure) {
        std::printf("# failed: %s\n", failure.what());
    } catch (...) {
        std::printf("# failed\n");
    }
    return 1;
}
