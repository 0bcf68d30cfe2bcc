// The cost of the clients' own work on top of what they cannot avoid:
//  - get_proxy through client_app against the same request made directly on
//    the devkit bus (envelope, property, send, reading the reply, releases);
//  - the fan-out's cost per further observer, at 8 and 256 observers,
//    against its floor: one CSyncRWLock shared pair plus one virtual call
//    per observer.
// Every ratio is the median of paired samples, a goal decided on its 95%
// interval: met, missed or inconclusive (paired.h).
// Each result is a line "name | measured ratio | goal | met"; lines starting
// with '#' are details. Run by hand (scripts/bench).
//
// With --scale it also prints two curves, information with no goal
// (curve_table.h):
//  - the fan-out per notification at 1, 8, 256 and 4096 observers
//    (--observers LIST), the library's and the floor's, and what each
//    further observer adds between consecutive counts and overall;
//  - get_proxy made by 1, 2, 4 and 8 host threads at once on one client
//    (--host-threads LIST), against the same requests made directly on the
//    bus: time per request as a host thread sees it, and requests per
//    second.
// --curves-only prints the curves alone.

#include "bench_timing.h"
#include "bus/bus_binding.h"
#include "bus/proxy_protocol.h"
#include "client/proxy_client.h"
#include "curve_table.h"
#include "infra/critical_section.h"
#include "infra/sync_rw_lock.h"
#include "infra/thread_annotations.h"
#include "paired.h"

#include <fennet_control.h>
#include <korvex_control.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace proxy_korvex;
using bench_support::at_most;
using bench_support::measure_pairs;
using bench_support::ns_per_call;
using bench_support::per_call;

class counting_observer final : public client_observer_app {
public:
    void proxy_settings_changed() override { ++calls; }
    void proxy_type_changed(std::int32_t type) override { calls += static_cast<unsigned>(type); }
    void proxy_usage_state_changed(std::int32_t) override { ++calls; }
    void proxy_changed(std::int32_t, const proxy_set*) override { ++calls; }
    unsigned calls = 0;
};

void direct_get_proxy(korvex::bus& bus, korvex::channel& channel) {
    korvex::message_ref request(bus.api()->create_message(0));
    protocol::set_envelope(*request, protocol::get_proxy);
    protocol::set_type(*request, 1);
    korvex::message_ref reply;
    if (protocol::send(channel, *request, reply, protocol::request_timeout) != 0 || !reply)
        return;
    proxy_set record{};
    (void)protocol::read_proxy_record(*reply, record);
    ::SecureZeroMemory(&record, sizeof record);
}

// The service's record that every get_proxy measured here reads.
void seed_service_state() {
    korvex_service_state state{};
    state.id = 1;
    state.port = 8080;
    wcscpy_s(state.ip, L"10.0.0.1");
    korvex_control_set_service_state(&state);
}

void request_cost() {
    seed_service_state();

    client_app client;
    if (client.initialize_communication("proxy") != 0) {
        std::printf("# no bus\n");
        return;
    }
    korvex::bus* bus = korvex::get_bus();
    korvex::channel* channel = bus->api()->get_channel("proxy");
    proxy_set record{};
    // A request is a round trip through the bus's threads, about 0.1 ms.
    constexpr int requests_per_sample = 300;
    const auto result =
        measure_pairs(per_call([&] { client.get_proxy(1, &record); }, requests_per_sample),
                      per_call([&] { direct_get_proxy(*bus, *channel); }, requests_per_sample));
    bench_support::detail("get_proxy", result, "through client_app", "direct on the bus");
    bench_support::ratio_row("get_proxy through client_app vs direct bus request", result,
                             at_most(1.3));
    client.uninitialize_communication();
}

// One client with `count` observers, and the floor's lock for each.
class fanning_client {
public:
    explicit fanning_client(int count) {
        for (int i = 0; i < count; ++i) {
            observers_.push_back(std::make_unique<counting_observer>());
            floor_locks_.push_back(std::make_unique<CSyncRWLock>());
            client_.add_observer(observers_.back().get(), 0);
        }
    }
    ~fanning_client() {
        for (auto& o : observers_)
            client_.rem_observer(o.get(), 0);
    }
    fanning_client(const fanning_client&) = delete;
    fanning_client& operator=(const fanning_client&) = delete;

    // The fan-out with a lock taken around it, as on the receive path, where
    // the client holds its observer_lock. That lock is the client's own; here
    // a critical section of the same kind and spin count stands in for it,
    // uncontended as the client's would be: on this one thread nothing else
    // fans out or registers, which is all observer_lock keeps out, so the
    // thread-safety analysis is not asked to find the client's lock held.
    void fan_out() PK_NO_THREAD_SAFETY_ANALYSIS {
        const winapi::critical_section::guard guard(fan_out_lock_);
        client_.NotifyObservers_ProxyTypeChanged(1);
    }

    // What the fan-out cannot do with less: per observer, its entry's shared
    // pair and the call.
    void floor() {
        for (std::size_t i = 0; i < observers_.size(); ++i) {
            floor_locks_[i]->LockRead(0);
            client_observer_app* o = observers_[i].get();
            o->proxy_type_changed(1);
            floor_locks_[i]->UnlockRead(0);
        }
    }

private:
    client_app client_;
    // The spin count of the client's observer_lock (proxy_client.h).
    winapi::critical_section fan_out_lock_{4000};
    std::vector<std::unique_ptr<counting_observer>> observers_;
    std::vector<std::unique_ptr<CSyncRWLock>> floor_locks_;
};

// The fan-out's fixed part (its trace scope, the list's lock) does not grow
// with the observers; what each further observer costs is the slope between
// the fan-out of one observer and that of n, both taken in the measured half
// of each pair, against the floor per observer in the other half.
void fan_out_cost() {
    constexpr int calls = 100000;
    fanning_client single(1);
    const auto fan_out_1 = [&] { single.fan_out(); };
    for (const int count : {8, 256}) {
        fanning_client many(count);
        const auto fan_out_n = [&] { many.fan_out(); };
        const auto slope = [&] {
            const double n = ns_per_call(fan_out_n, calls / count);
            const double one = ns_per_call(fan_out_1, calls / 10);
            return (n - one) / (count - 1);
        };
        const auto floor = [&] {
            return ns_per_call([&] { many.floor(); }, calls / count) / count;
        };
        const bench_support::paired_ratio result = measure_pairs(slope, floor);
        const std::string setting = std::to_string(count) + " observers";
        bench_support::detail("fan-out per further observer, " + setting, result, "measured",
                              "floor (shared pair + call)");
        bench_support::ratio_row("fan-out cost per further observer (" + setting +
                                     ") vs shared pair + call",
                                 result, at_most(1.2));
    }
}

// ---------------------------------------------------------------------------
// Scale curves: information, no goals

double median_of(std::vector<double> values) {
    return bench_support::spread_of(std::move(values)).median;
}

// The fan-out per notification at each observer count, the library's and
// the floor's, and what each further observer adds. Each round takes every
// count in turn, a pair of each (paired.h), so that a slow spell hits all
// counts alike; the slopes are taken within each round, from that round's
// samples, and their median is printed.
void observer_curve(const std::vector<int>& counts) {
    // Observer calls per sample: a few milliseconds at every count.
    constexpr int calls_per_sample = 65536;
    constexpr int least_notifications = 8;
    const std::size_t sizes = counts.size();
    std::vector<std::unique_ptr<fanning_client>> clients;
    for (const int count : counts)
        clients.push_back(std::make_unique<fanning_client>(count));
    std::vector<bench_support::pair_series> series(sizes);
    // Each side's sample of every round, by count.
    std::vector<std::vector<double>> library(sizes);
    std::vector<std::vector<double>> floors(sizes);
    // Round -1 warms every count up and counts for nothing.
    for (int round = -1; round < bench_support::least_pairs; ++round) {
        for (std::size_t i = 0; i < sizes; ++i) {
            fanning_client& client = *clients[i];
            const int notifications = std::max(least_notifications, calls_per_sample / counts[i]);
            double library_ns = 0;
            double floor_ns = 0;
            const auto measured = [&] {
                return library_ns = ns_per_call([&] { client.fan_out(); }, notifications);
            };
            const auto baseline = [&] {
                return floor_ns = ns_per_call([&] { client.floor(); }, notifications);
            };
            bench_support::pair_series warm_up;
            bench_support::run_pair(round < 0 ? warm_up : series[i], std::max(round, 0), measured,
                                    baseline);
            if (round < 0)
                continue;
            library[i].push_back(library_ns);
            floors[i].push_back(floor_ns);
        }
    }
    // The median over the rounds of (sample at `to` - sample at `from`) per
    // observer between the two.
    const auto slope = [&](const std::vector<std::vector<double>>& side, std::size_t from,
                           std::size_t to) {
        std::vector<double> per_round;
        for (std::size_t r = 0; r < side[to].size(); ++r)
            per_round.push_back((side[to][r] - side[from][r]) / (counts[to] - counts[from]));
        return median_of(per_round);
    };
    bench_support::curve_table table(
        "fan-out-by-observers",
        "fan-out per notification by observers, in-process: client_app's fan-out under a lock "
        "like observer_lock (library) against a shared pair + call per observer (floor)",
        {"observers", "library ns", "floor ns", "library/floor", "library ns/added",
         "floor ns/added"});
    for (std::size_t i = 0; i < sizes; ++i) {
        const bench_support::paired_ratio result = series[i].result();
        std::vector<std::string> row = {std::to_string(counts[i]),
                                        bench_support::cell(result.measured_ns),
                                        bench_support::cell(result.baseline_ns),
                                        bench_support::ratio_cell(result.ratio.median)};
        if (i > 0) {
            row.push_back(bench_support::cell(slope(library, i - 1, i), 2));
            row.push_back(bench_support::cell(slope(floors, i - 1, i), 2));
        }
        table.add_row(std::move(row));
    }
    table.add_note("medians of " + std::to_string(bench_support::least_pairs) +
                   " rounds; ns/added: per observer added since the count above");
    if (sizes > 1)
        table.add_note("from " + std::to_string(counts.front()) + " to " +
                       std::to_string(counts.back()) + " observers: library " +
                       bench_support::cell(slope(library, 0, sizes - 1), 2) +
                       " ns per added observer, floor " +
                       bench_support::cell(slope(floors, 0, sizes - 1), 2) + " ns");
    table.print();
}

// get_proxy from several host threads at once on one client, against the
// same requests made directly on the bus by as many threads. Each sample
// lets the threads go together (together_ns) and divides the time until the
// last has finished by the requests each made: the time per request as a
// host thread sees it. Each round takes every thread count in turn, a pair
// of each (paired.h).
void host_thread_curve(const std::vector<int>& thread_counts) {
    seed_service_state();

    client_app client;
    if (client.initialize_communication("proxy") != 0) {
        std::printf("# no bus\n");
        client.uninitialize_communication();
        return;
    }
    korvex::bus* bus = korvex::get_bus();
    korvex::channel* channel = bus->api()->get_channel("proxy");
    // Requests per sample, shared out among the threads: a request is a
    // round trip through the bus's threads, about 0.1-0.2 ms.
    constexpr int requests_per_sample = 128;
    std::atomic<int> failed{0};
    std::vector<bench_support::pair_series> series(thread_counts.size());
    for (int round = -1; round < bench_support::least_pairs; ++round) {
        for (std::size_t i = 0; i < thread_counts.size(); ++i) {
            const int threads = thread_counts[i];
            const int each = (requests_per_sample + threads - 1) / threads;
            const auto through_client = [&] {
                return bench_support::together_ns(threads,
                                                  [&](int) {
                                                      proxy_set record{};
                                                      for (int k = 0; k < each; ++k)
                                                          if (client.get_proxy(1, &record) != 0)
                                                              failed.fetch_add(1);
                                                  }) /
                       each;
            };
            const auto direct = [&] {
                return bench_support::together_ns(threads,
                                                  [&](int) {
                                                      for (int k = 0; k < each; ++k)
                                                          direct_get_proxy(*bus, *channel);
                                                  }) /
                       each;
            };
            bench_support::pair_series warm_up;
            bench_support::run_pair(round < 0 ? warm_up : series[i], std::max(round, 0),
                                    through_client, direct);
        }
    }
    client.uninitialize_communication();

    bench_support::curve_table table(
        "get-proxy-by-host-threads",
        "get_proxy from host threads at once on one client_app (client) against the same "
        "requests made directly on the devkit bus (direct)",
        {"host threads", "client us/request", "direct us/request", "client/direct",
         "client requests/s", "direct requests/s"});
    for (std::size_t i = 0; i < thread_counts.size(); ++i) {
        const bench_support::paired_ratio result = series[i].result();
        const double threads = thread_counts[i];
        table.add_row({std::to_string(thread_counts[i]),
                       bench_support::cell(result.measured_ns / 1000),
                       bench_support::cell(result.baseline_ns / 1000),
                       bench_support::ratio_cell(result.ratio.median),
                       bench_support::cell(threads * 1e9 / result.measured_ns, 0),
                       bench_support::cell(threads * 1e9 / result.baseline_ns, 0)});
    }
    table.add_note("medians of " + std::to_string(bench_support::least_pairs) +
                   " rounds; us/request: the time until the last thread's end over the "
                   "requests each made");
    if (failed.load() != 0)
        table.add_note(std::to_string(failed.load()) + " of the client's requests failed");
    table.print();
}

} // namespace

int main(int argc, char** argv) {
    bench_support::curve_options options;
    bench_support::size_option observers{"observers", {1, 8, 256, 4096}, 65536};
    bench_support::size_option host_threads{"host-threads", {1, 2, 4, 8}, 64};
    if (!bench_support::read_curve_options(argc, argv, options, {&observers, &host_threads}))
        return 2;
    // Trace lines still go to the logging library; it only stops keeping
    // them, so that memory stays flat over millions of lines.
    fennet_set_recording(0);
    if (options.rows) {
        request_cost();
        fan_out_cost();
    }
    if (options.curves) {
        observer_curve(observers.sizes);
        host_thread_curve(host_threads.sizes);
    }
    return 0;
}
