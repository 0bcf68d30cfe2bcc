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

#include "bench_timing.h"
#include "bus/bus_binding.h"
#include "bus/proxy_protocol.h"
#include "client/proxy_client.h"
#include "infra/critical_section.h"
#include "infra/sync_rw_lock.h"
#include "infra/thread_annotations.h"
#include "paired.h"

#include <fennet_control.h>
#include <korvex_control.h>

#include <windows.h>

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

void request_cost() {
    korvex_service_state state{};
    state.id = 1;
    state.port = 8080;
    wcscpy_s(state.ip, L"10.0.0.1");
    korvex_control_set_service_state(&state);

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

} // namespace

int main() {
    // Trace lines still go to the logging library; it only stops keeping
    // them, so that memory stays flat over millions of lines.
    fennet_set_recording(0);
    request_cost();
    fan_out_cost();
    return 0;
}
