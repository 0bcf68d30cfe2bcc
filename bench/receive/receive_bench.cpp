// The receive path of proxy_korvex.dll, loaded as a host loads it, on the
// devkit bus:
//   - a backlog of proxy_type_changed notifications drained by the core
//     client with one observer, against the same backlog drained by a bare
//     subscriber of the same channel whose callback only counts, at 1, 2, 4
//     and 8 delivery threads; and how the client's share changes from 1 to 4
//     threads, which shows contention of the library's own;
//   - the same with 8 observers, at 4 delivery threads;
//   - the calls of Sleep that the library makes while it receives on 4
//     delivery threads, counted through its import of Sleep.
// A drain is timed from the first arrival (the bare callback, or the first
// observer call: the client's own bus callback lies inside the library) to
// the last, each read with QueryPerformanceCounter. Each ratio is the median
// of paired drains (paired.h), and the growth from 1 to 4 threads a ratio of
// two such medians. The Sleep count has a goal, 0, decided by the count.
//
// These rows are information: every contended lock of the devkit bus is a
// wineserver round trip, and with free cores the delivery threads overlap,
// so the bus's own time moves by a factor of two or more with the machine's
// load. What the library's own locking costs under contention is shown by
// receive_path_bench, without the bus.
//
// Each result is a line "name | measured | goal | met", with "-" as goal and
// met for a result without a goal; lines starting with '#' give the absolute
// figures. Run by hand (scripts/bench).
//
// With --scale it also prints the drains with one observer as a curve by
// delivery threads (curve_table.h): time per notification and notifications
// per second, client and bare, from the same pairs as the rows, so the
// curve costs no time of its own. --delivery-threads LIST measures further
// thread counts besides 1, 2, 4 and 8, each a row and a point of the curve.

#include "bench_timing.h"
#include "curve_table.h"
#include "loader/plugin_library.h"
#include "loader/program_folder.h"
#include "paired.h"
#include "support/fake_host.h"
#include "support/import_patch.h"

#include "bus/message_ref.h"
#include "infra/win_handle.h"
#include "korvex/korvex.h"

#include <proxy_korvex/dll_export.h>
#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/serv_plugin.h>

#include <fennet_control.h>
#include <korvex_control.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench_support::now_ns;
using proxy_korvex::iclient_core;

constexpr const char* channel_name = "proxy";
// Long enough for a drain (tens of milliseconds) to stand well above the
// clock's resolution and the delivery threads' wake-up; short enough for 31
// pairs of every setting to stay well within scripts/bench's time limit on
// a busy machine, where one drain can take three times as long.
constexpr int backlog_size = 10000;
constexpr int pairs = bench_support::least_pairs;
constexpr int sleep_notifications = 100000;
static_assert(sleep_notifications % backlog_size == 0);

// ---------------------------------------------------------------------------
// The library, as a host has it

// proxy_korvex.dll of the program's folder, through the devkit's loader, which
// the sample host and the tests use too.
std::unique_ptr<proxyhost::plugin_library> load_plugin_library() {
    return proxyhost::plugin_library::load_or_throw(proxyhost::program_folder() /
                                                    L"proxy_korvex.dll");
}

IServPlugin* create_plugin(const proxyhost::plugin_library& library, const wchar_t* name) {
    IServPlugin* plugin = nullptr;
    if (library.create(name, &plugin) != 0 || plugin == nullptr)
        throw std::runtime_error("DaloCreateObject failed");
    return plugin;
}

// One DaloCreateObject, matched by its DaloDestroyObject.
class created_plugin {
public:
    created_plugin(const proxyhost::plugin_library& library, const wchar_t* name)
        : library_(library), name_(name), plugin_(create_plugin(library, name)) {}
    ~created_plugin() { library_.destroy(name_, plugin_); }
    created_plugin(const created_plugin&) = delete;
    created_plugin& operator=(const created_plugin&) = delete;

    [[nodiscard]] IServPlugin& get() const noexcept { return *plugin_; }

private:
    const proxyhost::plugin_library& library_;
    const wchar_t* name_;
    IServPlugin* plugin_;
};

// Init, matched by UnInit.
class initialised_plugin {
public:
    initialised_plugin(IServPlugin& plugin, IPluginHost& host) : plugin_(plugin) {
        if (plugin_.Init(&host) != 0)
            throw std::runtime_error("IServPlugin::Init failed");
    }
    ~initialised_plugin() { plugin_.UnInit(); }
    initialised_plugin(const initialised_plugin&) = delete;
    initialised_plugin& operator=(const initialised_plugin&) = delete;

private:
    IServPlugin& plugin_;
};

// The core plug-in, bound to a host of its own. The core client ends its
// subscription with its last unbinding, so that between two drains it
// receives nothing.
class core_plugin {
public:
    explicit core_plugin(const proxyhost::plugin_library& library)
        : created_(library, proxy_korvex::core_plugin_name), initialised_(created_.get(), host_),
          client_(static_cast<iclient_core*>(
              created_.get().GetInterface(&proxy_korvex::iid_iclient_core))) {
        if (client_ == nullptr)
            throw std::runtime_error("no iclient_core");
    }

    [[nodiscard]] iclient_core& client() const noexcept { return *client_; }

private:
    pk_test::fake_host host_;
    created_plugin created_;
    initialised_plugin initialised_;
    iclient_core* client_;
};

// ---------------------------------------------------------------------------
// What arrives

// The times of the first and the last of `expected` arrivals, which come
// from the delivery threads, and an event set by the last.
class arrival_clock {
public:
    explicit arrival_clock(std::int64_t expected)
        : expected_(expected), last_arrived_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!last_arrived_)
            throw std::runtime_error("CreateEventW failed");
    }

    void arrive() noexcept {
        if (!started_.load(std::memory_order_relaxed) && !started_.exchange(true))
            first_ns_.store(now_ns());
        if (arrived_.fetch_add(1) + 1 == expected_) {
            last_ns_.store(now_ns());
            ::SetEvent(last_arrived_.get());
        }
    }

    // Bounded only so that a lost notification ends the program with a
    // reason instead of hanging it.
    void wait_for_last() const {
        if (::WaitForSingleObject(last_arrived_.get(), 120000) != WAIT_OBJECT_0)
            throw std::runtime_error("the last notification did not arrive");
    }

    // Once the bus is flushed.
    [[nodiscard]] double ns_per_notification(int notifications) const {
        if (arrived_.load() != expected_)
            throw std::runtime_error("not every notification arrived exactly once");
        return (last_ns_.load() - first_ns_.load()) / notifications;
    }

private:
    const std::int64_t expected_;
    proxy_korvex::winapi::unique_handle last_arrived_;
    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> arrived_{0};
    std::atomic<double> first_ns_{0};
    std::atomic<double> last_ns_{0};
};

class timing_observer final : public proxy_korvex::client_observer_core {
public:
    explicit timing_observer(arrival_clock& clock) noexcept : clock_(clock) {}

    void proxy_settings_changed() noexcept override { clock_.arrive(); }
    void proxy_type_changed(std::int32_t) noexcept override { clock_.arrive(); }
    void proxy_usage_state_changed(std::int32_t) noexcept override { clock_.arrive(); }
    void proxy_changed(std::int32_t, const proxy_korvex::proxy_set*) noexcept override {
        clock_.arrive();
    }

private:
    arrival_clock& clock_;
};

// One add_observer, matched by its rem_observer.
class observer_registration {
public:
    observer_registration(iclient_core& client, arrival_clock& clock)
        : client_(client), observer_(clock) {
        if (!client_.add_observer(&observer_, 0))
            throw std::runtime_error("add_observer failed");
    }
    ~observer_registration() { client_.rem_observer(&observer_, 0); }
    observer_registration(const observer_registration&) = delete;
    observer_registration& operator=(const observer_registration&) = delete;

private:
    iclient_core& client_;
    timing_observer observer_;
};

class observer_set {
public:
    observer_set(iclient_core& client, arrival_clock& clock, int count) {
        for (int i = 0; i < count; ++i)
            registrations_.push_back(std::make_unique<observer_registration>(client, clock));
    }

private:
    std::vector<std::unique_ptr<observer_registration>> registrations_;
};

// initialize_communication, matched by uninitialize_communication (also
// when it failed, which the client requires).
class client_binding {
public:
    explicit client_binding(iclient_core& client) : client_(client) {
        if (client_.initialize_communication(channel_name) != 0) {
            client_.uninitialize_communication();
            throw std::runtime_error("initialize_communication failed");
        }
    }
    ~client_binding() { client_.uninitialize_communication(); }
    client_binding(const client_binding&) = delete;
    client_binding& operator=(const client_binding&) = delete;

private:
    iclient_core& client_;
};

// The floor: a subscriber of the channel that only counts what arrives.
class bare_subscription {
public:
    bare_subscription(korvex::channel& channel, arrival_clock& clock)
        : channel_(channel), subscription_(channel.subscribe()) {
        if (subscription_ == nullptr)
            throw std::runtime_error("subscribe failed");
        if (subscription_->set_callback(&on_message, &clock, 0) != 0) {
            channel_.unsubscribe(subscription_);
            throw std::runtime_error("set_callback failed");
        }
    }
    ~bare_subscription() { channel_.unsubscribe(subscription_); }
    bare_subscription(const bare_subscription&) = delete;
    bare_subscription& operator=(const bare_subscription&) = delete;

private:
    static void on_message(korvex::message*, void* context) noexcept {
        static_cast<arrival_clock*>(context)->arrive();
    }

    korvex::channel& channel_;
    korvex::subscription* subscription_;
};

// ---------------------------------------------------------------------------
// The backlog

korvex::bus& devkit_bus() {
    return *static_cast<korvex::bus*>(korvex_control_bus());
}

korvex::message_ref new_message() {
    korvex::message_ref message(devkit_bus().api()->create_message(0));
    if (!message)
        throw std::runtime_error("create_message failed");
    return message;
}

std::vector<korvex::message_ref> make_backlog(int count) {
    std::vector<korvex::message_ref> backlog;
    backlog.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        korvex::message_ref message = new_message();
        message->set_string("module", "proxy");
        message->set_int("version", 1);
        message->set_string("method", "proxy_type_changed");
        message->set_int("type", 1);
        backlog.push_back(std::move(message));
    }
    return backlog;
}

// While it lives, deliveries are queued but none starts.
class held_deliveries {
public:
    held_deliveries() noexcept { korvex_control_hold_deliveries(1); }
    ~held_deliveries() { korvex_control_hold_deliveries(0); }
    held_deliveries(const held_deliveries&) = delete;
    held_deliveries& operator=(const held_deliveries&) = delete;
};

// Queues the whole backlog before any of it is delivered, leaves the bus the
// only holder of its messages, then lets the delivery threads drain it. The
// drain is waited for on the clock's event, not by flushing: a flush waiter
// is woken by every delivery and would take the bus's lock as often as the
// delivery threads do. The flush then only sees the last deliveries out.
void drain(std::vector<korvex::message_ref> backlog, const arrival_clock& clock) {
    {
        const held_deliveries hold;
        for (const korvex::message_ref& message : backlog) {
            if (korvex_control_push(channel_name, message.get()) != 0)
                throw std::runtime_error("korvex_control_push failed");
        }
        backlog.clear();
    }
    clock.wait_for_last();
    korvex_control_flush();
}

// The devkit journals every call on a message until its journal is full,
// and from then on only counts what it drops. Filled up front, the journal
// costs every drain the same, and no drain pays for its growth.
void fill_journal() {
    for (std::size_t entries = korvex_control_journal(nullptr, 0, 0);;) {
        {
            const korvex::message_ref message = new_message();
            for (int i = 0; i < 1000; ++i)
                message->set_int("filler", i);
        }
        const std::size_t now = korvex_control_journal(nullptr, 0, 0);
        if (now == entries)
            return;
        entries = now;
    }
}

// ---------------------------------------------------------------------------
// Measurements

double client_drain_ns(iclient_core& client, int observers) {
    std::vector<korvex::message_ref> backlog = make_backlog(backlog_size);
    arrival_clock clock(std::int64_t{backlog_size} * observers);
    {
        const observer_set registered(client, clock, observers);
        const client_binding binding(client);
        drain(std::move(backlog), clock);
    }
    return clock.ns_per_notification(backlog_size);
}

double bare_drain_ns(korvex::channel& channel) {
    std::vector<korvex::message_ref> backlog = make_backlog(backlog_size);
    arrival_clock clock(backlog_size);
    {
        const bare_subscription subscriber(channel, clock);
        drain(std::move(backlog), clock);
    }
    return clock.ns_per_notification(backlog_size);
}

// A number of delivery threads and of the client's observers.
struct setting {
    std::uint32_t threads;
    int observers;
};

// The settings measured: one observer at every thread count (1, 2, 4, 8 and
// those of --delivery-threads), and 8 observers at 4 threads.
std::vector<setting> settings_for(const std::vector<int>& thread_counts) {
    std::vector<setting> settings;
    for (const int threads : thread_counts)
        settings.push_back({static_cast<std::uint32_t>(threads), 1});
    settings.push_back({4, 8});
    return settings;
}

// Pairs of drains of each setting, client and bare back to back. Each round
// takes every setting in turn, so that a slow spell of the machine hits all
// of them alike.
std::vector<bench_support::paired_ratio> paired_drains(iclient_core& client,
                                                       korvex::channel& channel,
                                                       const std::vector<setting>& settings) {
    std::vector<bench_support::pair_series> series(settings.size());
    for (int round = 0; round < pairs; ++round) {
        for (std::size_t i = 0; i < settings.size(); ++i) {
            korvex_control_set_delivery_threads(settings[i].threads);
            const auto through_client = [&] {
                return client_drain_ns(client, settings[i].observers);
            };
            const auto bare = [&] { return bare_drain_ns(channel); };
            bench_support::run_pair(series[i], round, through_client, bare);
        }
    }
    std::vector<bench_support::paired_ratio> results;
    for (const bench_support::pair_series& one : series)
        results.push_back(one.result());
    return results;
}

std::atomic<std::uint64_t> sleep_calls{0};

void WINAPI counting_sleep(DWORD milliseconds) {
    sleep_calls.fetch_add(1, std::memory_order_relaxed);
    ::Sleep(milliseconds);
}

// The library's calls of Sleep while it receives sleep_notifications
// notifications on 4 delivery threads, bound with one observer; empty when
// it does not import Sleep.
std::optional<std::uint64_t> library_sleeps(HMODULE library, iclient_core& client) {
    void** const slot = pk_test::find_import_slot(library, "KERNEL32.dll", "Sleep");
    if (slot == nullptr)
        return std::nullopt;
    korvex_control_set_delivery_threads(4);
    const client_binding binding(client);
    const pk_test::import_patch patch(slot, reinterpret_cast<void*>(&counting_sleep));
    const std::uint64_t before = sleep_calls.load();
    for (int pushed = 0; pushed < sleep_notifications; pushed += backlog_size) {
        arrival_clock clock(backlog_size);
        const observer_set registered(client, clock, 1);
        drain(make_backlog(backlog_size), clock);
        (void)clock.ns_per_notification(backlog_size);
    }
    return sleep_calls.load() - before;
}

// ---------------------------------------------------------------------------
// Results

std::string threads_text(std::uint32_t threads) {
    return std::to_string(threads) + (threads == 1 ? " delivery thread" : " delivery threads");
}

std::string setting_text(const setting& measured) {
    const std::string threads = threads_text(measured.threads);
    return measured.observers == 1 ? threads
                                   : std::to_string(measured.observers) + " observers, " + threads;
}

// The drains with one observer as a curve by delivery threads.
void print_delivery_curve(const std::vector<setting>& settings,
                          const std::vector<bench_support::paired_ratio>& results) {
    bench_support::curve_table table(
        "receive-by-delivery-threads",
        "receive per notification by delivery threads, proxy_korvex.dll's core client with one "
        "observer (client) against a bare subscriber (bare), on the devkit bus",
        {"delivery threads", "client ns", "bare ns", "client/bare", "client notifications/s",
         "bare notifications/s"});
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (settings[i].observers != 1)
            continue;
        const bench_support::paired_ratio& result = results[i];
        table.add_row({std::to_string(settings[i].threads), bench_support::cell(result.measured_ns),
                       bench_support::cell(result.baseline_ns),
                       bench_support::ratio_cell(result.ratio.median),
                       bench_support::cell(1e9 / result.measured_ns, 0),
                       bench_support::cell(1e9 / result.baseline_ns, 0)});
    }
    table.add_note("medians of " + std::to_string(pairs) + " drains of " +
                   std::to_string(backlog_size) +
                   " notifications each; the bus's own time moves with the machine's load");
    table.print();
}

void report_receive(iclient_core& client, korvex::channel& channel,
                    const std::vector<setting>& settings, bool curve) {
    const std::vector<bench_support::paired_ratio> results =
        paired_drains(client, channel, settings);
    const bench_support::paired_ratio* at_1 = nullptr;
    const bench_support::paired_ratio* at_4 = nullptr;
    for (std::size_t i = 0; i < results.size(); ++i)
        bench_support::detail(setting_text(settings[i]), results[i], "client",
                              "bare subscriber (ns per notification)");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const setting& measured = settings[i];
        if (measured.observers == 1) {
            bench_support::ratio_row("receive, client / bare subscriber, " + setting_text(measured),
                                     results[i], bench_support::no_goal());
            if (measured.threads == 1)
                at_1 = &results[i];
            if (measured.threads == 4)
                at_4 = &results[i];
        } else {
            bench_support::ratio_row("receive, client with " + std::to_string(measured.observers) +
                                         " observers / bare subscriber, " +
                                         threads_text(measured.threads),
                                     results[i], bench_support::no_goal());
        }
    }
    // The bus's own contention grows the bare time as much as the client's;
    // what grows only the client's share is the library's.
    bench_support::growth_row("client receive ratio at 4 delivery threads vs at 1 thread", *at_4,
                              *at_1, bench_support::no_goal());
    if (curve)
        print_delivery_curve(settings, results);
}

void report_sleeps(HMODULE library, iclient_core& client) {
    const std::optional<std::uint64_t> sleeps = library_sleeps(library, client);
    if (!sleeps)
        std::printf("# proxy_korvex.dll does not import KERNEL32!Sleep: it cannot call it\n");
    const std::uint64_t count = sleeps.value_or(0);
    const std::uint64_t per_100000 = count * 100000 / sleep_notifications;
    // Decided by the count of calls itself, so that a single call misses
    // even where the scaled figure rounds it away.
    bench_support::count_row(
        "Sleep calls by proxy_korvex.dll per 100,000 notifications, 4 delivery threads",
        std::to_string(per_100000), static_cast<double>(count));
}

} // namespace

int main(int argc, char** argv) {
    // --curves-only is the same as --scale here: the curve is drawn from the
    // rows' own drains.
    bench_support::curve_options options;
    bench_support::size_option delivery_threads{"delivery-threads", {}, 64};
    if (!bench_support::read_curve_options(argc, argv, options, {&delivery_threads}))
        return 2;
    std::vector<int> thread_counts = {1, 2, 4, 8};
    thread_counts.insert(thread_counts.end(), delivery_threads.sizes.begin(),
                         delivery_threads.sizes.end());
    std::sort(thread_counts.begin(), thread_counts.end());
    thread_counts.erase(std::unique(thread_counts.begin(), thread_counts.end()),
                        thread_counts.end());
    try {
        // Lines still reach LogWrite; the logging library only stops keeping
        // them, so that memory stays flat.
        fennet_set_recording(0);
        fennet_set_stderr(0);
        korvex_control_reset();
        fill_journal();
        (void)now_ns();
        const std::unique_ptr<proxyhost::plugin_library> library = load_plugin_library();
        const core_plugin plugin(*library);
        korvex::channel* channel = devkit_bus().api()->get_channel(channel_name);
        if (channel == nullptr)
            throw std::runtime_error("no channel");
        report_receive(plugin.client(), *channel, settings_for(thread_counts), options.curves);
        report_sleeps(library->handle(), plugin.client());
        korvex_control_set_delivery_threads(1);
        return 0;
    } catch (const std::exception& failure) {
        std::printf("# failed: %s\n", failure.what());
    } catch (...) {
        std::printf("# failed\n");
    }
    return 1;
}
