// Seeded random rounds of tear-downs while host threads push notifications
// and make requests. Each round opens the plug-in entry anew (on Windows a
// LoadLibrary of its own; a DLL that a callback tear-down pinned stays
// loaded, which nothing here relies on either way), makes and binds both
// plug-ins on "proxy" with a few observers each, picks inline delivery or
// one or two delivery threads, and starts host threads that push
// notifications and make requests of the plug-in that lives through the
// round. At a random call of a random observer one plug-in (the target) is
// torn down: by its own observer, by an observer of the other plug-in, or by
// the host's thread while that observer is held in its call; by its last
// UnInit, its last DaloDestroyObject, the core's last
// uninitialize_communication, or that followed by a new binding, a push and
// the last UnInit. Afterwards the host binds the target again and pushes a
// marker, and gives everything back.
//
// What each round checks, where it applies:
// - each fan-out reaches every observer registered at its start once, in
//   order, unless a tear-down on its own thread from inside it stopped it
//   after the current observer; the other plug-in gets every notification;
// - no fan-out of an ended subscription begins: none of the target once a
//   tear-down on the walks' thread (or one that waited for the held walk)
//   began, none of a notification pushed after the other plug-in's observer
//   ended it; a new binding's deliveries are told apart by when they began;
// - once the host's tear-down has returned, no observer of the subscription
//   it ended runs or is called;
// - requests from the walk that finishes after the host's unbinding give 6
//   and write "Invalid channel";
// - a new binding delivers, the old one no more;
// - at the end no subscription, no message reference and no misuse is left,
//   and the logging library was bound and let go once.
//
// PK_TEARDOWN_SEED replays a run (the seed is printed, and every failure
// names its seed, round and plan); PK_TEARDOWN_ROUND=<n> runs only round n
// of that seed. The number of rounds is PK_RELIABILITY_SCALE times
// rounds_per_scale, or PK_TEARDOWN_ROUNDS.
//
// Standard C++ only, apart from the plug-in entry (plugin_entry.h): the
// same driver builds natively with the library linked in.

#include "support/environment_number.h"
#include "support/fake_host.h"
#include "support/observer_calls.h"
#include "support/plain_messages.h"
#include "support/plugin_entry.h"
#include "support/plugin_side.h"
#include "support/released_state.h"
#include "support/sanitizer_last_words.h"

#include "scale.h"

#include <proxy_korvex/result_codes.h>

#include <fennet_control.h>
#include <korvex_control.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::logged_call;
using pk_test::plugin_kind;
using pk_test::plugin_side;
using pk_test::shown;
using pk_test::walk;

constexpr std::uint32_t default_seed = 20250901;
constexpr std::uint32_t rounds_per_scale = 200;

constexpr int target_index = 0;
constexpr int other_index = 1;

// Record ids of the proxy_changed notifications: each one its own. The
// marker is pushed to the new binding at the end of a round.
constexpr std::int32_t first_tag = 1000;
constexpr std::int32_t marker_tag = 999999;

enum class actor { own_observer, other_observer, host_thread };
enum class ending { uninit, destroy, unbind, unbind_rebind_uninit };

const char* name_of(actor who) {
    static const char* const names[] = {"an observer of the target",
                                        "an observer of the other plug-in", "a host thread"};
    return names[static_cast<int>(who)];
}

const char* name_of(ending how) {
    static const char* const names[] = {"last UnInit", "last DaloDestroyObject",
                                        "last uninitialize_communication",
                                        "unbind, bind, push and last UnInit"};
    return names[static_cast<int>(how)];
}

// One step of a host thread.
struct host_op {
    enum kind {
        push_proxy,
        push_type,
        push_state,
        push_settings,
        get,
        set_proxy,
        set_type,
        set_state
    };
    kind what;
    std::int32_t value; // the tag of a proxy_changed, the type or state; which get
};

struct round_plan {
    plugin_kind target = plugin_kind::app;
    bool target_subscribes_first = false;
    std::array<int, 2> observers{};
    bool inline_delivery = false;
    std::uint32_t delivery_threads = 1;
    actor who = actor::own_observer;
    int slot = 0;    // the observer that acts, or is held for the host
    int at_call = 1; // at its at_call-th call
    ending how = ending::uninit;
    std::vector<std::vector<host_op>> host_threads;
    int pushes = 0;

    [[nodiscard]] int acting_plugin() const {
        return who == actor::other_observer ? other_index : target_index;
    }

    [[nodiscard]] std::string text() const {
        static const char* const ops[] = {"push proxy", "push type", "push state", "push settings",
                                          "get",        "set proxy", "set type",   "set state"};
        std::ostringstream out;
        out << "target " << pk_test::name_of(target) << " (" << observers[target_index]
            << " observers, subscribes " << (target_subscribes_first ? "first" : "second")
            << "), other " << observers[other_index] << " observers; "
            << (inline_delivery ? "inline delivery" : "delivery") << " with " << delivery_threads
            << " thread(s); " << name_of(how) << " by " << name_of(who) << " (observer " << slot
            << " of " << (acting_plugin() == target_index ? "the target" : "the other")
            << ", its call " << at_call << "); host threads:";
        for (const std::vector<host_op>& steps : host_threads) {
            out << " [";
            for (std::size_t i = 0; i < steps.size(); ++i)
                out << (i > 0 ? ", " : "") << ops[steps[i].what] << " " << steps[i].value;
            out << "]";
        }
        return out.str();
    }
};

round_plan plan_round(std::mt19937& rng) {
    const auto below = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    round_plan plan;
    plan.target = below(2) == 0 ? plugin_kind::app : plugin_kind::core;
    plan.target_subscribes_first = below(2) == 0;
    plan.observers = {2 + below(3), 2 + below(3)};
    plan.inline_delivery = below(3) == 0;
    plan.delivery_threads = static_cast<std::uint32_t>(1 + below(2));
    plan.who = static_cast<actor>(below(3));
    plan.slot = below(plan.observers[plan.acting_plugin()]);
    // The application client keeps its subscription through
    // uninitialize_communication: only the core's ends it.
    plan.how = plan.target == plugin_kind::core ? static_cast<ending>(below(4))
                                                : static_cast<ending>(below(2));
    const bool other_is_app = plan.target == plugin_kind::core;
    std::int32_t tag = first_tag;
    const int threads = 2 + below(2);
    for (int t = 0; t < threads; ++t) {
        std::vector<host_op> steps;
        const int count = 2 + below(6);
        for (int i = 0; i < count; ++i) {
            // Requests go to the plug-in that lives through the round: the
            // target's object may be gone under a host's call from a callback.
            // The first step of all is a push, so that some notification
            // reaches every observer.
            const int choice = t == 0 && i == 0 ? 0 : below(other_is_app ? 8 : 5);
            switch (choice) {
            case 0:
                steps.push_back({host_op::push_proxy, tag++});
                break;
            case 1:
                steps.push_back({host_op::push_type, below(3)});
                break;
            case 2:
                steps.push_back({host_op::push_state, below(2)});
                break;
            case 3:
                steps.push_back({host_op::push_settings, 0});
                break;
            case 4:
                steps.push_back({host_op::get, below(3)});
                break;
            case 5:
                steps.push_back({host_op::set_proxy, tag++});
                break;
            case 6:
                steps.push_back({host_op::set_type, below(3)});
                break;
            default:
                steps.push_back({host_op::set_state, below(2)});
                break;
            }
            if (steps.back().what <= host_op::push_settings)
                ++plan.pushes;
        }
        plan.host_threads.push_back(std::move(steps));
    }
    // Every push reaches every observer until the tear-down: the chosen call
    // comes.
    plan.at_call = 1 + below(plan.pushes);
    return plan;
}

// A notification the round caused, with the points in the order of calls
// between which it went out: a push between its call's start and return; a
// request's notifications from its start on (the service sends them later).
struct sent {
    std::string event;
    std::int32_t tag;
    std::uint64_t started;
    std::uint64_t returned;
    bool by_request;
};

// A std::thread watchdog: a round that makes no progress for the patience
// prints its plan and calls and ends the process (exit code 3), rather than
// running into the suite's time-out with nothing said.
class stall_watch {
public:
    explicit stall_watch(std::function<void(std::FILE*)> dump)
        : dump_(std::move(dump)),
          patience_(pk_test::environment_number("PK_RELIABILITY_STALL_MS", 30000)),
          thread_([this] { watch(); }) {}
    ~stall_watch() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    stall_watch(const stall_watch&) = delete;
    stall_watch& operator=(const stall_watch&) = delete;

    void progress() noexcept { progress_.fetch_add(1, std::memory_order_relaxed); }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        std::uint64_t seen = progress_.load();
        auto still_since = std::chrono::steady_clock::now();
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
            const std::uint64_t now_seen = progress_.load();
            const auto now = std::chrono::steady_clock::now();
            if (now_seen != seen) {
                seen = now_seen;
                still_since = now;
            } else if (now - still_since >= patience_) {
                std::fprintf(stderr, "\nWATCHDOG: the round made no progress for %lld ms\n",
                             static_cast<long long>(patience_.count()));
                dump_(stderr);
                std::fflush(stderr);
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }

    std::function<void(std::FILE*)> dump_;
    std::chrono::milliseconds patience_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<std::uint64_t> progress_{0};
    std::thread thread_; // last: starts once everything above exists
};

// The lines of the logging library whose text is `text`, compared unit by
// unit (its records hold 16-bit units on every platform).
int lines_reading(const char* text) {
    int found = 0;
    fennet_record record{};
    const std::int32_t count = fennet_record_count();
    for (std::int32_t i = 0; i < count; ++i)
        if (fennet_record_at(i, &record) != 0 && record.call == fennet_call_log_write &&
            pk_test::units_begin_with(record.text, text, true))
            ++found;
    return found;
}

bool any_record_holds(const wchar_t* needle) {
    fennet_record record{};
    const std::int32_t count = fennet_record_count();
    for (std::int32_t i = 0; i < count; ++i)
        if (fennet_record_at(i, &record) != 0 && (pk_test::units_contain(record.text, needle) ||
                                                  pk_test::units_contain(record.format, needle)))
            return true;
    return false;
}

// One round: its plug-ins, its calls and what its threads found.
class teardown_round {
public:
    explicit teardown_round(const round_plan& plan) : plan_(plan) {}

    void run();

    // Thread-safe.
    void problem(const std::string& what) {
        const std::lock_guard lock(mutex_);
        problems_.push_back(what);
    }

private:
    void observed(int plugin, int slot, const char* event, std::int32_t tag);
    void act_from_callback();
    void hold_for_host();
    void host_tears_down();
    void rebind_push_uninit(bool on_host_thread);
    void host_thread(const std::vector<host_op>& steps, std::vector<sent>& out);
    void request_after_unbind();
    std::uint64_t push(const std::vector<korvex_property>& message, const char* event,
                       std::int32_t tag, std::vector<sent>& out);
    void check_round(const std::vector<sent>& all_sent);
    void check_new_binding();
    void check_nothing_left();
    void dump(std::FILE* out);
    [[nodiscard]] plugin_side& target() { return *sides_[target_index]; }
    [[nodiscard]] plugin_side& other() { return *sides_[other_index]; }

    const round_plan& plan_;
    std::unique_ptr<pk_test::plugin_entry> entry_;
    pk_test::fake_host host_;
    std::array<std::unique_ptr<plugin_side>, 2> sides_;
    pk_test::call_log calls_;
    std::unique_ptr<stall_watch> dog_;
    std::array<std::atomic<int>, 2> inside_{};

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false; // under mutex_
    std::vector<std::string> problems_;
    std::vector<sent> rebind_sent_;

    std::atomic<int> chosen_calls_{0};
    std::atomic<bool> acted_{false};
    std::atomic<std::uint64_t> actor_call_{0};
    std::atomic<bool> host_started_{false};
    std::atomic<bool> host_returned_{false};
    std::atomic<bool> host_unbinding_{false};
    std::atomic<bool> released_{false};
    std::atomic<std::uint64_t> waits_before_{0};
    std::atomic<int> requests_after_unbind_{0};
    std::atomic<int> inside_at_host_return_{0};
    // Points in the order of calls: the tear-down's start and return, the
    // new binding's start and return, and its last UnInit's.
    std::atomic<std::uint64_t> end_start_{0};
    std::atomic<std::uint64_t> end_return_{0};
    std::atomic<std::uint64_t> bind_start_{0};
    std::atomic<std::uint64_t> end2_start_{0};
    std::atomic<std::uint64_t> end2_return_{0};
};

void teardown_round::dump(std::FILE* out) {
    std::fprintf(out, "round: %s\n", plan_.text().c_str());
    {
        const std::lock_guard lock(mutex_);
        for (const std::string& p : problems_)
            std::fprintf(out, "  found: %s\n", p.c_str());
    }
    calls_.dump(out, {"target", "other"});
}

void teardown_round::observed(int plugin, int slot, const char* event, std::int32_t tag) {
    const pk_test::observer_depth depth(plugin);
    const std::uint64_t number = calls_.add(plugin, slot, event, tag, depth.value());
    inside_[plugin].fetch_add(1);
    dog_->progress();
    // The walk that the host's unbinding waits for asks for a value.
    if (plugin == target_index && host_unbinding_ && released_)
        request_after_unbind();
    if (plugin == plan_.acting_plugin() && slot == plan_.slot && ++chosen_calls_ == plan_.at_call &&
        !acted_.exchange(true)) {
        actor_call_ = number;
        if (plan_.who == actor::host_thread)
            hold_for_host();
        else
            act_from_callback();
    }
    inside_[plugin].fetch_sub(1);
}

void teardown_round::act_from_callback() {
    end_start_ = calls_.mark();
    std::uint32_t result = error_success;
    switch (plan_.how) {
    case ending::uninit:
        target().uninit();
        break;
    case ending::destroy:
        target().destroy();
        break;
    case ending::unbind:
        result = target().unbind();
        break;
    case ending::unbind_rebind_uninit:
        result = target().unbind();
        end_return_ = calls_.mark();
        rebind_push_uninit(false);
        return;
    }
    end_return_ = calls_.mark();
    if (result != error_success)
        problem("the tear-down from a callback gave " + std::to_string(result));
}

void teardown_round::rebind_push_uninit(bool on_host_thread) {
    bind_start_ = calls_.mark();
    const std::uint32_t bound = target().bind();
    if (bound != error_success)
        problem("initialize_communication after the unbinding gave " + std::to_string(bound));
    {
        std::vector<sent> pushed;
        push(pk_test::proxy_changed_message(marker_tag - 1), "proxy", marker_tag - 1, pushed);
        const std::lock_guard lock(mutex_);
        rebind_sent_ = std::move(pushed);
    }
    // The host can wait for the new binding's delivery; a callback cannot
    // (flush returns at once inside a delivery).
    if (on_host_thread)
        korvex_control_flush();
    end2_start_ = calls_.mark();
    target().uninit();
    if (on_host_thread && inside_[target_index].load() != 0)
        problem("the host's last UnInit returned while an observer of the target was inside");
    end2_return_ = calls_.mark();
}

void teardown_round::hold_for_host() {
    {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    changed_.notify_all();
    // Until the host's call is known to wait for this walk (the bus counts
    // an unsubscribe that waits for a delivery in progress), or has returned
    // without waiting, which the checks then report.
    while (!host_started_)
        std::this_thread::yield();
    while (korvex_control_calls(korvex_call_unsubscribe_wait) == waits_before_ && !host_returned_)
        std::this_thread::yield();
    released_ = true;
    if (host_unbinding_)
        request_after_unbind();
}

void teardown_round::host_tears_down() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    const bool unbinding = plan_.how == ending::unbind || plan_.how == ending::unbind_rebind_uninit;
    waits_before_ = korvex_control_calls(korvex_call_unsubscribe_wait);
    host_unbinding_ = unbinding;
    end_start_ = calls_.mark();
    host_started_ = true;
    std::uint32_t result = error_success;
    if (plan_.how == ending::uninit)
        target().uninit();
    else if (plan_.how == ending::destroy)
        target().destroy();
    else
        result = target().unbind();
    inside_at_host_return_ = inside_[target_index].load();
    end_return_ = calls_.mark();
    host_returned_ = true;
    host_unbinding_ = false;
    if (result != error_success)
        problem("the host's tear-down gave " + std::to_string(result));
    if (plan_.how == ending::unbind_rebind_uninit)
        rebind_push_uninit(true);
}

void teardown_round::request_after_unbind() {
    std::int32_t type = -1;
    const std::uint32_t result = target().get_proxy_type(&type);
    ++requests_after_unbind_;
    if (result != error_invalid_handle)
        problem("a request of the walk that finishes after the host's unbinding gave " +
                std::to_string(result) + " instead of 6");
}

std::uint64_t teardown_round::push(const std::vector<korvex_property>& message, const char* event,
                                   std::int32_t tag, std::vector<sent>& out) {
    const std::uint64_t started = calls_.mark();
    if (pk_test::push_plain(message) != 0)
        problem("a push was refused");
    const std::uint64_t returned = calls_.mark();
    out.push_back({event, tag, started, returned, false});
    return returned;
}

void teardown_round::host_thread(const std::vector<host_op>& steps, std::vector<sent>& out) {
    plugin_side& survivor = other();
    for (const host_op& op : steps) {
        dog_->progress();
        std::uint32_t result = error_success;
        const std::uint64_t started = calls_.mark();
        switch (op.what) {
        case host_op::push_proxy:
            push(pk_test::proxy_changed_message(op.value), "proxy", op.value, out);
            break;
        case host_op::push_type:
            push(pk_test::type_changed_message(op.value), "type", op.value, out);
            break;
        case host_op::push_state:
            push(pk_test::state_changed_message(op.value), "state", op.value, out);
            break;
        case host_op::push_settings:
            push(pk_test::settings_changed_message(), "settings", pk_test::settings_tag, out);
            break;
        case host_op::get: {
            if (op.value == 0) {
                std::int32_t type = -1;
                result = survivor.get_proxy_type(&type);
            } else if (op.value == 1) {
                bool enabled = false;
                result = survivor.get_enabled_state(&enabled);
            } else {
                proxy_set record{};
                result = survivor.get_proxy(&record);
            }
            break;
        }
        case host_op::set_proxy:
            result = survivor.set_proxy(op.value);
            out.push_back({"proxy", op.value, started, 0, true});
            out.push_back({"settings", pk_test::settings_tag, started, 0, true});
            break;
        case host_op::set_type:
            result = survivor.set_proxy_type(op.value);
            out.push_back({"type", op.value, started, 0, true});
            break;
        case host_op::set_state:
            result = survivor.set_enabled_state(op.value != 0);
            out.push_back({"state", op.value, started, 0, true});
            break;
        }
        if (result != error_success)
            problem("a request of the other plug-in from a host thread gave " +
                    std::to_string(result));
    }
}

void teardown_round::run() {
    korvex_control_reset();
    fennet_reset();
    korvex_control_set_delivery_threads(plan_.delivery_threads);
    korvex_control_set_inline_delivery(plan_.inline_delivery ? 1 : 0);
    dog_ = std::make_unique<stall_watch>([this](std::FILE* out) { dump(out); });
    entry_ = pk_test::open_plugin_entry();
    sides_[target_index] = std::make_unique<plugin_side>(
        *entry_, plan_.target, host_, [this](int slot, const char* event, std::int32_t tag) {
            observed(target_index, slot, event, tag);
        });
    sides_[other_index] =
        std::make_unique<plugin_side>(*entry_, pk_test::opposite(plan_.target), host_,
                                      [this](int slot, const char* event, std::int32_t tag) {
                                          observed(other_index, slot, event, tag);
                                      });
    const std::array<int, 2> order = plan_.target_subscribes_first
                                         ? std::array<int, 2>{target_index, other_index}
                                         : std::array<int, 2>{other_index, target_index};
    for (int index : order) {
        plugin_side& s = *sides_[index];
        ASSERT_TRUE(s.create());
        ASSERT_EQ(s.init(), error_success);
        for (int slot = 0; slot < plan_.observers[index]; ++slot)
            ASSERT_TRUE(s.add(slot));
        ASSERT_EQ(s.bind(), error_success);
    }

    std::vector<std::vector<sent>> per_thread(plan_.host_threads.size());
    {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < plan_.host_threads.size(); ++t)
            threads.emplace_back(
                [this, t, &per_thread] { host_thread(plan_.host_threads[t], per_thread[t]); });
        if (plan_.who == actor::host_thread)
            host_tears_down();
        for (std::thread& t : threads)
            t.join();
    }
    korvex_control_flush();
    dog_->progress();
    {
        const std::lock_guard lock(mutex_);
        for (const std::string& p : problems_)
            ADD_FAILURE() << p;
        problems_.clear();
    }
    ASSERT_TRUE(acted_) << "the chosen observer call never came";

    std::vector<sent> all_sent;
    for (const std::vector<sent>& s : per_thread)
        all_sent.insert(all_sent.end(), s.begin(), s.end());
    all_sent.insert(all_sent.end(), rebind_sent_.begin(), rebind_sent_.end());
    check_round(all_sent);
    check_new_binding();
    target().finish();
    other().finish();
    check_nothing_left();
    dog_.reset();
    sides_ = {};
    entry_.reset();
}

void teardown_round::check_round(const std::vector<sent>& all_sent) {
    const std::vector<logged_call> all = calls_.all();
    std::map<std::pair<std::string, std::int32_t>, int> expected;
    std::map<std::int32_t, const sent*> by_tag; // proxy_changed: one each
    for (const sent& s : all_sent) {
        ++expected[{s.event, s.tag}];
        if (s.event == "proxy")
            by_tag[s.tag] = &s;
    }

    // The other plug-in: every notification once, to every observer.
    std::map<std::pair<std::string, std::int32_t>, int> reached;
    for (const walk& w : pk_test::walks_of(all, other_index)) {
        EXPECT_EQ(shown(w.slots), pk_test::whole_walk(plan_.observers[other_index]))
            << "a walk of the other plug-in (" << w.event << " " << w.tag << ") was not whole";
        ++reached[{w.event, w.tag}];
    }
    EXPECT_TRUE(reached == expected) << "the other plug-in did not get every notification once";

    // The target.
    const bool rebinds = plan_.how == ending::unbind_rebind_uninit;
    const std::uint64_t end_start = end_start_;
    const std::uint64_t end_return = end_return_;
    const std::uint64_t bind_start = bind_start_;
    const std::uint64_t end2_start = end2_start_;
    const std::uint64_t end2_return = end2_return_;
    std::map<std::pair<std::string, std::int32_t>, int> got;
    for (const walk& w : pk_test::walks_of(all, target_index)) {
        const std::string what = "the target's walk of " + w.event + " " + std::to_string(w.tag);
        const bool cut_by_its_observer = plan_.who == actor::own_observer &&
                                         w.last == actor_call_.load() && w.slots.front() == 0 &&
                                         w.slots.back() == plan_.slot;
        if (!cut_by_its_observer) {
            EXPECT_EQ(shown(w.slots), pk_test::whole_walk(plan_.observers[target_index]))
                << what << " stopped short or began in the middle, though no tear-down on its "
                << "thread from inside it ended it";
        }
        ++got[{w.event, w.tag}];
        const auto tagged = w.event == "proxy" ? by_tag.find(w.tag) : by_tag.end();
        const sent* source = tagged != by_tag.end() ? tagged->second : nullptr;
        // The other plug-in's observer ends the subscription beside the
        // target's walks on other threads, which may have begun their
        // fan-out before the end and call their first observer well after
        // it: which subscription delivered shows only in when the
        // notification went out.
        if (plan_.who == actor::other_observer) {
            if (source != nullptr) {
                const bool old_one = source->started < end_return;
                const bool new_one = rebinds && source->started < end2_return &&
                                     (source->by_request || source->returned > bind_start);
                EXPECT_TRUE(old_one || new_one)
                    << what << " delivered a notification pushed after its subscription ended "
                    << "(and, after a new binding, one pushed before it or after its end)";
            }
            continue;
        }
        // Otherwise the end holds every other walk of the target back (the
        // walk that ends it, or waits for it, holds the observer lock): a
        // walk that began after the new binding did is the new
        // subscription's.
        if (rebinds && w.first > bind_start) {
            if (source != nullptr && !source->by_request) {
                EXPECT_GT(source->returned, bind_start)
                    << what << " came from the new binding, but was pushed before it existed";
            }
            if (plan_.who == actor::own_observer) {
                EXPECT_LT(w.last, end2_start) << what << " went on after the last UnInit made "
                                              << "on its thread's walk";
            } else {
                EXPECT_LT(w.last, end2_return) << what << " went on after the host's last "
                                               << "UnInit had returned";
            }
            continue;
        }
        switch (plan_.who) {
        case actor::own_observer:
            EXPECT_LT(w.last, end_start)
                << what << " called an observer after the subscription was ended on the walk's "
                << "thread, from inside it";
            break;
        case actor::host_thread:
            EXPECT_LT(w.first, end_start)
                << what << " began while the host's tear-down waited for the held walk";
            EXPECT_LT(w.last, end_return)
                << what << " called an observer after the host's tear-down had returned";
            break;
        case actor::other_observer:
            break;
        }
    }
    for (const auto& [key, count] : got) {
        const auto it = expected.find(key);
        EXPECT_LE(count, it == expected.end() ? 0 : it->second)
            << "the target got " << key.first << " " << key.second << " " << count
            << " time(s), more than it went out";
    }
    if (rebinds && (plan_.inline_delivery || plan_.who == actor::host_thread)) {
        // Delivered before the last UnInit: on the pushing thread, or
        // waited for by the host.
        const int rebound = got[std::make_pair(std::string("proxy"), marker_tag - 1)];
        EXPECT_EQ(rebound, 1) << "the new binding did not deliver the notification pushed to it";
    }
    if (plan_.who == actor::host_thread) {
        EXPECT_EQ(inside_at_host_return_.load(), 0)
            << "the host's tear-down returned while an observer of the target was inside";
        const bool unbinding =
            plan_.how == ending::unbind || plan_.how == ending::unbind_rebind_uninit;
        if (unbinding) {
            EXPECT_GT(requests_after_unbind_.load(), 0)
                << "the held walk made no request after the host's unbinding";
            EXPECT_EQ(lines_reading("Invalid channel"), requests_after_unbind_.load())
                << "each request after the host's unbinding writes \"Invalid channel\"";
        }
    }
}

// The host binds the target again; the new subscription delivers, and no
// old one delivers anything.
void teardown_round::check_new_binding() {
    plugin_side& t = target();
    const std::uint64_t tail_mark = calls_.mark();
    if (!t.has_object()) {
        ASSERT_TRUE(t.create());
    }
    if (!t.has_client()) {
        ASSERT_EQ(t.init(), error_success);
        for (int slot = 0; slot < plan_.observers[target_index]; ++slot)
            ASSERT_TRUE(t.add(slot));
    }
    ASSERT_EQ(t.bind(), error_success);
    ASSERT_EQ(pk_test::push_plain(pk_test::proxy_changed_message(marker_tag)), 0);
    korvex_control_flush();
    const std::vector<logged_call> all = calls_.all();
    EXPECT_EQ(shown(pk_test::slots_of(all, target_index, "proxy", marker_tag)),
              pk_test::whole_walk(plan_.observers[target_index]))
        << "the target's new binding delivers to every observer once";
    EXPECT_EQ(shown(pk_test::slots_of(all, other_index, "proxy", marker_tag)),
              pk_test::whole_walk(plan_.observers[other_index]))
        << "the other plug-in's observers called for the new binding's notification";
    for (const logged_call& call : all)
        if (call.number > tail_mark) {
            EXPECT_EQ(call.tag, marker_tag)
                << "an observer got " << call.event << " " << call.tag
                << " after everything had been delivered and the target was bound again";
        }
}

void teardown_round::check_nothing_left() {
    pk_test::expect_bus_and_logging_released();
    EXPECT_FALSE(any_record_holds(pk_test::secret_password)) << "the password reached a log line";
}

TEST(TearDownRandom, HoldsOverSeededRounds) {
    const std::uint32_t seed =
        pk_test::environment_number("PK_TEARDOWN_SEED", default_seed, 0xFFFFFFFFu);
    const std::uint32_t rounds =
        pk_test::environment_number("PK_TEARDOWN_ROUNDS", rounds_per_scale * pk_test::scale());
    const std::uint32_t only = pk_test::environment_number("PK_TEARDOWN_ROUND", 0);
    std::printf("PK_TEARDOWN_SEED=%u, %u rounds%s\n", seed, rounds,
                only != 0 ? (", only round " + std::to_string(only)).c_str() : "");
    std::fflush(stdout);
    std::mt19937 rng(seed);
    const auto failures = [] {
        return ::testing::UnitTest::GetInstance()
            ->current_test_info()
            ->result()
            ->total_part_count();
    };
    int failed_rounds = 0;
    // Rounds run, by who tore down and how, for the figures.
    std::map<std::string, std::uint32_t> ran;
    for (std::uint32_t round = 1; round <= rounds; ++round) {
        const round_plan plan = plan_round(rng);
        if (only != 0 && round != only)
            continue;
        const std::string named = "PK_TEARDOWN_SEED=" + std::to_string(seed) +
                                  " PK_TEARDOWN_ROUND=" + std::to_string(round) + ": " +
                                  plan.text();
        SCOPED_TRACE(named);
        pk_test::on_sanitizer_death_say(named);
        const int before = failures();
        {
            teardown_round r(plan);
            r.run();
        }
        ++ran[std::string(name_of(plan.how)) + " by " + name_of(plan.who)];
        if (failures() == before)
            continue;
        std::printf("failed round: %s\n", named.c_str());
        std::fflush(stdout);
        // A round that could not even run leaves the next one nothing to
        // stand on; of rounds whose checks failed, a few show the pattern.
        if (::testing::Test::HasFatalFailure() || ++failed_rounds == 5)
            break;
    }
    for (const auto& [kind, count] : ran)
        std::printf("[ figures  ] %u rounds: %s\n", count, kind.c_str());
}

} // namespace
