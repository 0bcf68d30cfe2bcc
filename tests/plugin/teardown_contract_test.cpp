// What a host may rely on when a plug-in is torn down while its observers are
// being called, over the space beside the tear-down matrix (where an
// observer ends its own client): who ends the client (a thread of the host
// while a bus thread delivers, the observer itself, a later observer of the
// same walk, an observer of the other plug-in), what comes after it (nothing,
// the host's FreeLibrary, Init again from the same callback), how deep the
// delivery is nested in requests and pushes of observers, and registration
// changes made from a callback. Then the host's waits and the DLL's mapping
// around a tear-down from a callback, and seeded random rounds.
//
// What the cases hold, each where it applies:
// - a fan-out that has begun calls every observer registered at its start
//   once, in order, unless a tear-down of its client made on its own thread,
//   from inside it (also from a delivery or request nested in it), stops it
//   after the current observer; a tear-down on any other thread does not;
// - once a tear-down called on a thread of the host has returned, no
//   observer of that plug-in runs on any thread, and none is called again;
// - a delivery of an ended subscription that had not begun its fan-out
//   reaches nobody, also after a new binding, which delivers normally;
// - a tear-down from inside a callback returns at once and waits for nobody
//   (a wait shows as a hang, which the watchdog reports);
// - the DLL stays mapped while a thread is inside it, and for good once a
//   callback tore a plug-in down; torn down from threads of the host alone,
//   it unloads at the host's FreeLibrary;
// - a request made after the host's uninitialize_communication reset the
//   binding gives 6 and the line "Invalid channel";
// - every message reference goes back, and the logging binding goes once,
//   after the last object.
//
// The DLL's freed memory is poisoned (plugin_dll), and a hang ends the case
// through the watchdog with the case's steps and calls. ctest runs every case
// in a process of its own, so a case that crashes or hangs takes no other
// with it; a case that expects the DLL to unload needs such a process (a pin
// lasts as long as the process), and skips in one where an earlier case left
// the DLL pinned.

#include "support/bus_messages.h"
#include "support/environment_number.h"
#include "support/fake_host.h"
#include "support/host_fixture.h"
#include "support/log_records.h"
#include "support/observer_calls.h"
#include "support/plain_messages.h"
#include "support/plugin_dll.h"
#include "support/plugin_side.h"
#include "support/poisoned_frees.h"
#include "support/released_state.h"
#include "support/watchdog.h"
#include "support/win_event.h"
#include "support/worker.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <fennet_control.h>
#include <korvex_control.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace proxy_korvex;

using pk_test::call_log;
using pk_test::logged_call;
using pk_test::name_of;
using pk_test::opposite;
using pk_test::plugin_kind;
using pk_test::plugin_side;
using pk_test::settings_tag;
using pk_test::shown;
using pk_test::slots_of;
using pk_test::teardown;
using pk_test::walk;
using pk_test::walks_of;

constexpr int target_index = 0; // the plug-in that is torn down
constexpr int other_index = 1;  // the other one, which lives through the case
constexpr int registered = 3;   // observers registered with each plug-in: slots 0, 1, 2
constexpr int spare_slot = 3;   // an observer registered by a callback, if at all
static_assert(spare_slot < pk_test::observer_slots);

// How long an observer that holds its delivery gives a call of the host's on
// another thread to show that it returns too early. An observation window,
// not a synchronisation: with a correct library the host's call cannot
// return while the observer is inside, so the window always runs out; a
// faulty one returns within microseconds.
constexpr DWORD observation_window_ms = 300;

// The DLL's image as a host can watch it: by name, and as what is mapped at
// its old base (a freed image leaves that range free).
struct mapping {
    bool by_name;
    bool at_base;
};

mapping mapping_of(const void* base) {
    MEMORY_BASIC_INFORMATION info{};
    const bool image = ::VirtualQuery(base, &info, sizeof info) == sizeof info &&
                       info.State == MEM_COMMIT && info.Type == MEM_IMAGE &&
                       info.AllocationBase == base;
    return {::GetModuleHandleW(L"proxy_korvex.dll") != nullptr, image};
}

// ---------------------------------------------------------------------------
// What every program of this file shares: the devkit's state, the DLL, the
// two plug-ins, the call log, the watchdog, and what the case's threads found

class contract_rig : public ::testing::Test {
protected:
    using reaction = std::function<void(int plugin, int slot, const char* event, std::int32_t tag,
                                        std::uint64_t number)>;

    // The devkit back to its start, then the DLL, its frees poisoned.
    void start(const std::string& name, std::uint32_t delivery_threads, bool inline_delivery) {
        reset_devkit(delivery_threads, inline_delivery);
        dll = std::make_unique<pk_test::plugin_dll>();
        dog = std::make_unique<pk_test::watchdog>(name, [this](std::FILE* out) { dump(out); });
    }

    static void reset_devkit(std::uint32_t delivery_threads, bool inline_delivery) {
        korvex_control_reset();
        fennet_reset();
        korvex_control_set_delivery_threads(delivery_threads);
        korvex_control_set_inline_delivery(inline_delivery ? 1 : 0);
    }

    void TearDown() override {
        korvex_control_flush();
        react = nullptr;
        dog.reset();
        dll.reset();
    }

    plugin_side& make_side(int index, plugin_kind kind) {
        sides[index] = std::make_unique<plugin_side>(
            *dll, kind, host, [this, index](int slot, const char* event, std::int32_t tag) {
                observed(index, slot, event, tag);
            });
        return *sides[index];
    }
    plugin_side& side(int index) { return *sides[index]; }

    // Made, bound, and observers 0 to 2 registered; a fatal failure says why
    // not.
    // Created, bound to the host and the channel, with observers in slots 0
    // to observers - 1.
    void bring_up(plugin_side& s, int observers = registered) {
        ASSERT_TRUE(s.create());
        ASSERT_EQ(s.init(), error_success);
        for (int slot = 0; slot < observers; ++slot)
            ASSERT_TRUE(s.add(slot));
        ASSERT_EQ(s.bind(), error_success);
    }

    // Pushes a tagged notification without waiting for it.
    void push_tagged(std::int32_t tag) {
        const std::int32_t result = pk_test::push_plain(pk_test::proxy_changed_message(tag));
        if (result != 0)
            problem("korvex_control_push_properties gave " + std::to_string(result));
    }

    // Inside an observer that holds its delivery while a thread of the host
    // tears its plug-in down: returns once that call is known to wait (the
    // bus counts an unsubscribe that waits for a delivery in progress), or
    // has returned, or the observation window has passed (a library may wait
    // in its own way, which the bus cannot see). The bus counts that wait but
    // signals nothing, so the count is read between waits of a millisecond
    // on the host's "returned" event.
    static void wait_until_host_waits(std::uint64_t waits_before, HANDLE host_returned) {
        const ULONGLONG until = ::GetTickCount64() + observation_window_ms;
        while (korvex_control_calls(korvex_call_unsubscribe_wait) == waits_before) {
            if (::WaitForSingleObject(host_returned, 1) == WAIT_OBJECT_0 ||
                ::GetTickCount64() >= until)
                return;
        }
    }

    // Inside an observer about to return into the DLL: says so on standard
    // error when the DLL's image is gone, so that the fault that follows has
    // its cause written above it.
    static void say_if_unmapped(const void* base) {
        if (mapping_of(base).at_base)
            return;
        std::fprintf(stderr, "the bus thread is about to return into proxy_korvex.dll, which "
                             "the host's FreeLibrary has unmapped\n");
        std::fflush(stderr);
    }

    // Thread-safe: what a thread of the case found, for the test's thread to
    // report.
    void problem(const std::string& what) {
        const std::lock_guard lock(notes_mutex);
        problems.push_back(what);
    }
    void report_problems() {
        const std::lock_guard lock(notes_mutex);
        for (const std::string& p : problems)
            ADD_FAILURE() << p;
        problems.clear();
    }
    void step(const std::string& what) {
        {
            const std::lock_guard lock(notes_mutex);
            steps.push_back(what);
        }
        if (dog)
            dog->progress();
    }
    void dump(std::FILE* out) {
        {
            const std::lock_guard lock(notes_mutex);
            std::fprintf(out, "steps:\n");
            for (const std::string& s : steps)
                std::fprintf(out, "  %s\n", s.c_str());
            for (const std::string& p : problems)
                std::fprintf(out, "  found: %s\n", p.c_str());
        }
        calls.dump(out, {"target", "other"});
    }

    // Every message reference given back, no subscription left, the logging
    // bound once and let go once, after the last object; nothing of the
    // secret records in a line.
    void expect_all_given_back() {
        pk_test::expect_bus_and_logging_released();
        EXPECT_FALSE(pk_test::any_record_contains(pk_test::secret_password));
        EXPECT_GT(pk_test::poisoned_frees::filled(), 0u) << "no freed block was filled";
    }

    // Frees the DLL as a host does once both plug-ins are destroyed, and
    // checks what stays mapped: everything when a callback tore a plug-in
    // down, nothing when the host's threads did it all.
    void free_and_expect_mapped(bool pinned) {
        const void* base = dll->handle();
        dll->free_library();
        expect_mapping(base, pinned);
    }

    // After the host's FreeLibrary: still loaded and mapped at `base` when a
    // callback tore a plug-in down, gone otherwise.
    static void expect_mapping(const void* base, bool pinned) {
        const mapping now = mapping_of(base);
        if (pinned) {
            EXPECT_TRUE(now.by_name) << "the DLL was unloaded although a callback tore a plug-in "
                                        "down: it must stay loaded for the rest of the process";
            EXPECT_TRUE(now.at_base) << "the DLL's image is no longer mapped at its base";
        } else {
            EXPECT_FALSE(now.by_name) << "torn down from threads of the host alone, the DLL must "
                                         "unload at FreeLibrary (it pinned itself)";
            EXPECT_FALSE(now.at_base) << "an image is still mapped at the DLL's old base";
        }
    }

    std::unique_ptr<pk_test::plugin_dll> dll;
    std::unique_ptr<pk_test::watchdog> dog;
    pk_test::fake_host host;
    std::array<std::unique_ptr<plugin_side>, 2> sides;
    call_log calls;
    // Observers of each plug-in inside their call right now.
    std::array<std::atomic<int>, 2> inside{};
    // What the case's observers do besides being recorded; set before the
    // first delivery, cleared after the last.
    reaction react;

private:
    void observed(int plugin, int slot, const char* event, std::int32_t tag) {
        const pk_test::observer_depth depth(plugin);
        const std::uint64_t number = calls.add(plugin, slot, event, tag, depth.value());
        inside[plugin].fetch_add(1);
        if (dog)
            dog->progress();
        if (react)
            react(plugin, slot, event, tag, number);
        inside[plugin].fetch_sub(1);
    }

    std::mutex notes_mutex;
    std::vector<std::string> steps;
    std::vector<std::string> problems;
};

// ===========================================================================
// The table

enum class actor { host_thread, self, sibling, other_plugin };
enum class sequel { nothing, free_library, init_again };
enum class registration { none, same_client, other_add, other_remove };

struct contract_cell {
    plugin_kind target;
    teardown how;
    actor who;
    sequel then;
    int depth; // 0: delivered by a bus thread; 1 to 3: nested inline in observers' calls
    registration change;
};

std::string cell_name(const contract_cell& c) {
    static const char* const actors[] = {"ByHostThread", "BySelf", "BySibling", "ByOtherPlugin"};
    static const char* const sequels[] = {"", "ThenFreeLibrary", "ThenInitAgain"};
    static const char* const changes[] = {"", "SameClientRefused", "AddsToOtherClient",
                                          "RemovesFromOtherClient"};
    return std::string(name_of(c.target)) + name_of(c.how) + actors[static_cast<int>(c.who)] +
           "Depth" + std::to_string(c.depth) + sequels[static_cast<int>(c.then)] +
           changes[static_cast<int>(c.change)];
}

std::string cell_param_name(const ::testing::TestParamInfo<contract_cell>& info) {
    return cell_name(info.param);
}

// A failure names the cell rather than its bytes.
void PrintTo(const contract_cell& c, std::ostream* out) {
    *out << cell_name(c);
}

// The notifications of a cell: the first one, pushed by the trigger, carries
// chain_tag; each nested one chain_tag + its level; the one pushed while the
// tear-down is made, and held until it has returned, pending_tag; the one of
// the new binding at the end, marker_tag.
constexpr std::int32_t chain_tag = 100;
constexpr std::int32_t pending_tag = 900;
constexpr std::int32_t marker_tag = 950;

std::vector<contract_cell> every_cell() {
    std::vector<contract_cell> cells;
    struct target_teardown {
        plugin_kind target;
        teardown how;
    };
    // The application client keeps its subscription through
    // uninitialize_communication: only the core's is a tear-down.
    const target_teardown kinds[] = {{plugin_kind::app, teardown::uninit},
                                     {plugin_kind::app, teardown::destroy},
                                     {plugin_kind::core, teardown::uninit},
                                     {plugin_kind::core, teardown::destroy},
                                     {plugin_kind::core, teardown::unbind}};
    const actor actors[] = {actor::host_thread, actor::self, actor::sibling, actor::other_plugin};
    for (const target_teardown& k : kinds)
        for (actor who : actors)
            for (int depth = 0; depth <= 3; ++depth)
                for (sequel then : {sequel::nothing, sequel::free_library, sequel::init_again}) {
                    // Init again "from the same callback": a host's thread has
                    // none (the new binding at the end of every cell is the
                    // host's), and a destroyed plug-in has no object left to
                    // call.
                    if (then == sequel::init_again &&
                        (who == actor::host_thread || k.how == teardown::destroy))
                        continue;
                    cells.push_back({k.target, k.how, who, then, depth, registration::none});
                }
    // Registration changes come before the tear-down and touch neither its
    // kind nor what follows it, so they are crossed with who makes them, the
    // nesting and the plug-in, with the last UnInit and nothing after it.
    for (plugin_kind target : {plugin_kind::app, plugin_kind::core})
        for (actor who : actors)
            for (int depth = 0; depth <= 3; ++depth)
                for (registration change : {registration::same_client, registration::other_add,
                                            registration::other_remove}) {
                    // The other plug-in's observer on a thread of its own
                    // would change the target's registrations while the
                    // target's fan-out on another thread waits for it: the
                    // change waits for that fan-out, a wait for a thread
                    // inside the plug-in that no observer may make.
                    if (who == actor::other_plugin && depth == 0 &&
                        change != registration::same_client)
                        continue;
                    cells.push_back(
                        {target, teardown::uninit, who, sequel::nothing, depth, change});
                }
    return cells;
}

// A bus thread delivers a cell of depth 0; two of them when the other
// plug-in's observer tears the target down beside the target's fan-out. A
// nested cell needs the bus to deliver on the caller's thread.
std::uint32_t delivery_threads_of(const contract_cell& c) {
    return c.who == actor::other_plugin && c.depth == 0 ? 2 : 1;
}

// The nested delivery of `level` comes from a request (the application
// plug-in's set_proxy, whose notification the service sends back) at odd
// levels and from a push at even ones. A host's tear-down must not overlap
// a request of the plug-in it ends, so with the host tearing the
// application plug-in down every level is a push.
bool caused_by_request(const contract_cell& c, int level) {
    return level % 2 == 1 && !(c.who == actor::host_thread && c.target == plugin_kind::app);
}

int requests_in_chain(const contract_cell& c) {
    int requests = 0;
    for (int level = 1; level <= c.depth; ++level)
        requests += caused_by_request(c, level) ? 1 : 0;
    return requests;
}

// The actor's thread is the thread of the target's fan-outs, so its tear-down
// stops them; a host's thread or a bus thread of its own does not.
bool stops_the_walks(const contract_cell& c) {
    return c.who == actor::self || c.who == actor::sibling ||
           (c.who == actor::other_plugin && c.depth > 0);
}

bool expects_unload(const contract_cell& c) {
    return c.then == sequel::free_library && c.who == actor::host_thread;
}

// The target's observers called, in order, for the notification of `level`.
std::vector<int> expected_target_slots(const contract_cell& c, int level) {
    if (!stops_the_walks(c))
        return {0, 1, 2};
    if (level < c.depth)
        return {0}; // observer 0 made the nested delivery: the walk stops after it
    if (c.who == actor::self)
        return {0};
    if (c.who == actor::sibling)
        return {0, 1};
    // The other plug-in, subscribed first, gets each notification first: its
    // observer ended the target before the target's own delivery began.
    return {};
}

class TearDownContract : public contract_rig, public ::testing::WithParamInterface<contract_cell> {
protected:
    void SetUp() override {
        const contract_cell& c = GetParam();
        if (expects_unload(c) && ::GetModuleHandleW(L"proxy_korvex.dll") != nullptr)
            GTEST_SKIP() << "an earlier case of this process left the DLL pinned; whether it "
                            "unloads shows only in a process of its own (ctest runs each case so)";
        start(cell_name(c), delivery_threads_of(c), c.depth > 0);
    }

    void run();

    // From an observer of `caller`: the cell's change of registrations,
    // checked against what the calling thread may do. A client refuses it
    // while the thread is inside one of its notifications: its own client,
    // and the target's too for the other plug-in's observer of a nested cell,
    // which runs inside the target's fan-out.
    void change_registrations(int caller) {
        const contract_cell& c = GetParam();
        plugin_side& own = side(caller);
        plugin_side& remote = side(1 - caller);
        const bool remote_allowed = !(caller == other_index && c.depth > 0);
        switch (c.change) {
        case registration::none:
            return;
        case registration::same_client:
            if (own.add(spare_slot))
                problem("add_observer on the client calling the observer answered true");
            if (own.remove(2))
                problem("rem_observer on the client calling the observer answered true");
            return;
        case registration::other_add: {
            const bool added = remote.add(spare_slot);
            if (added != remote_allowed)
                problem(std::string("add_observer on the other client from a callback answered ") +
                        (added ? "true" : "false"));
            added_to_other = added && caller == target_index;
            change_mark = calls.mark();
            return;
        }
        case registration::other_remove: {
            const bool removed = remote.remove(1);
            if (removed != remote_allowed)
                problem(std::string("rem_observer on the other client from a callback answered ") +
                        (removed ? "true" : "false"));
            removed_from_other = removed && caller == target_index;
            change_mark = calls.mark();
            return;
        }
        }
    }

    // The tear-down from a callback, with a notification queued for both
    // plug-ins just before it and let go once it has returned (after the new
    // binding when the cell binds again).
    void act_from_callback(int caller) {
        const contract_cell& c = GetParam();
        plugin_side& target = side(target_index);
        step("actor: changing registrations");
        change_registrations(caller);
        korvex_control_hold_deliveries(1);
        push_tagged(pending_tag);
        step("actor: tearing down");
        end_mark = calls.mark();
        const std::uint32_t result = target.tear_down(c.how);
        if (result != error_success)
            problem("the tear-down from a callback gave " + std::to_string(result));
        if (c.then == sequel::init_again) {
            step("actor: Init again");
            if (c.how == teardown::uninit && target.init() != error_success)
                problem("Init from the callback after the tear-down failed");
            if (target.bind() != error_success)
                problem("initialize_communication from the callback after the tear-down failed");
            korvex_control_hold_deliveries(0);
            target.uninit();
        } else {
            korvex_control_hold_deliveries(0);
        }
        step("actor: done");
    }

    // Observer 0 of the target, held in its call while the host's thread
    // tears the target down.
    void hold_for_host() {
        change_registrations(target_index);
        step("held: waiting for the host");
        ::SetEvent(held.handle);
        ::WaitForSingleObject(host_started.handle, INFINITE);
        wait_until_host_waits(waits_before, host_returned.handle);
        step("held: let go");
        released = true;
    }

    // The host's thread: the tear-down while observer 0 is held, with a
    // notification queued for both plug-ins just before it.
    void host_tears_down() {
        ::WaitForSingleObject(held.handle, INFINITE);
        korvex_control_hold_deliveries(1);
        push_tagged(pending_tag);
        waits_before = korvex_control_calls(korvex_call_unsubscribe_wait);
        end_mark = calls.mark();
        step("host: tearing down");
        ::SetEvent(host_started.handle);
        const std::uint32_t result = side(target_index).tear_down(GetParam().how);
        inside_at_host_return = inside[target_index].load();
        host_returned_mark = calls.mark();
        ::SetEvent(host_returned.handle);
        step("host: returned");
        if (result != error_success)
            problem("the host's tear-down gave " + std::to_string(result));
        korvex_control_hold_deliveries(0);
    }

    // A request of a core client that the host's thread has unbound.
    void request_after_unbind() {
        std::int32_t type = -1;
        const std::uint32_t result = side(target_index).get_proxy_type(&type);
        ++requests_after_unbind;
        if (result != error_invalid_handle)
            problem("a request after the host's uninitialize_communication gave " +
                    std::to_string(result) + " instead of 6");
    }

    // The other plug-in's observers, in order, once the cell's change of
    // registrations was made.
    [[nodiscard]] std::vector<int> other_registrations() const {
        std::vector<int> slots = {0, 1, 2};
        if (removed_from_other)
            slots = {0, 2};
        if (added_to_other)
            slots.push_back(spare_slot);
        return slots;
    }

    void react_to(int plugin, int slot, const char* event, std::int32_t tag);
    void check_calls();
    void check_new_binding();

    std::atomic<bool> acted{false};
    std::array<std::atomic<bool>, 4> caused{};
    std::atomic<bool> released{false};
    std::atomic<bool> added_to_other{false};
    std::atomic<bool> removed_from_other{false};
    std::atomic<std::uint64_t> end_mark{0};
    std::atomic<std::uint64_t> host_returned_mark{0};
    std::atomic<std::uint64_t> change_mark{0};
    std::atomic<std::uint64_t> waits_before{0};
    std::atomic<int> inside_at_host_return{-1};
    std::atomic<int> requests_after_unbind{0};
    std::uint64_t tail_mark = 0;
    pk_test::win_event held;
    pk_test::win_event host_started;
    pk_test::win_event host_returned;
    pk_test::win_event target_entered;
    pk_test::win_event actor_done;
};

void TearDownContract::react_to(int plugin, int slot, const char* event, std::int32_t tag) {
    const contract_cell& c = GetParam();
    const bool chain =
        std::string_view(event) == "proxy" && tag >= chain_tag && tag <= chain_tag + c.depth;
    const int level = tag - chain_tag;
    const bool host_unbinds = c.who == actor::host_thread && c.how == teardown::unbind;
    if (plugin == other_index) {
        if (c.who != actor::other_plugin || slot != 0 || !chain || level != c.depth ||
            acted.exchange(true))
            return;
        if (c.depth == 0)
            ::WaitForSingleObject(target_entered.handle, INFINITE);
        act_from_callback(other_index);
        ::SetEvent(actor_done.handle);
        return;
    }
    if (chain && slot == 0 && level < c.depth && !caused[level].exchange(true)) {
        const std::int32_t nested = tag + 1;
        step("observer 0: causing level " + std::to_string(level + 1));
        if (caused_by_request(c, level + 1)) {
            plugin_side& app = side(c.target == plugin_kind::app ? target_index : other_index);
            const std::uint32_t result = app.set_proxy(nested);
            if (result != error_success)
                problem("set_proxy from an observer gave " + std::to_string(result));
        } else {
            push_tagged(nested);
        }
        return;
    }
    if (chain && level == c.depth) {
        if (c.who == actor::host_thread && slot == 0 && !acted.exchange(true)) {
            hold_for_host();
            if (host_unbinds)
                request_after_unbind();
            return;
        }
        if (((c.who == actor::self && slot == 0) || (c.who == actor::sibling && slot == 1)) &&
            !acted.exchange(true)) {
            act_from_callback(target_index);
            return;
        }
        if (c.who == actor::other_plugin && c.depth == 0 && slot == 0) {
            ::SetEvent(target_entered.handle);
            ::WaitForSingleObject(actor_done.handle, INFINITE);
            return;
        }
    }
    // Every observer that the walk reaches once the host's thread has reset
    // the binding asks for a value.
    if (host_unbinds && released)
        request_after_unbind();
}

void TearDownContract::run() {
    const contract_cell& c = GetParam();
    // The other plug-in subscribes first, so each notification reaches it
    // before the target: in a nested cell its observer ends the target
    // inside the target's fan-out, before the target's own delivery of that
    // notification has begun.
    plugin_side& other = make_side(other_index, opposite(c.target));
    plugin_side& target = make_side(target_index, c.target);
    bring_up(other);
    bring_up(target);
    if (HasFatalFailure())
        return;
    react = [this](int plugin, int slot, const char* event, std::int32_t tag, std::uint64_t) {
        react_to(plugin, slot, event, tag);
    };

    std::unique_ptr<pk_test::worker> host_thread;
    if (c.who == actor::host_thread)
        host_thread = std::make_unique<pk_test::worker>([this] { host_tears_down(); });
    step("trigger");
    {
        // A thread of its own: with inline delivery the whole chain runs on
        // it, which is then a bus thread and not one of the host's.
        const pk_test::worker trigger([this] { push_tagged(chain_tag); });
        dog->join(trigger, "the trigger's push");
    }
    if (host_thread)
        dog->join(*host_thread, "the host's tear-down");
    korvex_control_flush();
    step("flushed");
    report_problems();
    ASSERT_TRUE(acted) << "the tear-down never ran";

    check_calls();
    // Nothing runs now: the rest is the host's, with observers that only
    // record.
    react = nullptr;
    if (c.then == sequel::free_library) {
        side(target_index).finish();
        side(other_index).finish();
        expect_all_given_back();
        free_and_expect_mapped(c.who != actor::host_thread);
        return;
    }
    check_new_binding();
    side(target_index).finish();
    side(other_index).finish();
    expect_all_given_back();
}

void TearDownContract::check_calls() {
    const contract_cell& c = GetParam();
    const std::vector<logged_call> all = calls.all();
    // The target: the chain's notifications alone, each to the observers
    // the walk must reach, in order, once.
    for (int level = 0; level <= c.depth; ++level)
        EXPECT_EQ(shown(slots_of(all, target_index, "proxy", chain_tag + level)),
                  shown(expected_target_slots(c, level)))
            << "the target's observers called for the notification of level " << level
            << ": a fan-out that has begun calls each observer registered at its start once, in "
               "order, and only a tear-down on its own thread stops it after the current one";
    for (const logged_call& call : all) {
        if (call.plugin != target_index)
            continue;
        const bool chain =
            call.event == "proxy" && call.tag >= chain_tag && call.tag <= chain_tag + c.depth;
        EXPECT_TRUE(chain) << "target observer " << call.slot << " got " << call.event << " "
                           << call.tag << ", a delivery that began after its subscription ended";
        if (stops_the_walks(c)) {
            EXPECT_LT(call.number, end_mark.load())
                << "target observer " << call.slot << " was called after the tear-down on its "
                << "own thread, which stops the walk";
        }
        if (c.who == actor::host_thread) {
            EXPECT_LT(call.number, host_returned_mark.load())
                << "target observer " << call.slot << " was called after the host's tear-down "
                << "had returned";
        }
    }
    if (c.who == actor::host_thread) {
        EXPECT_EQ(inside_at_host_return, 0)
            << "the host's tear-down returned while an observer of the plug-in was inside";
    }

    // The other plug-in: every notification to every observer registered at
    // the start of its walk, once, in order.
    const std::vector<int> after_change = other_registrations();
    for (int level = 0; level <= c.depth; ++level)
        EXPECT_EQ(shown(slots_of(all, other_index, "proxy", chain_tag + level)), "{0,1,2}")
            << "the other plug-in's observers called for the notification of level " << level;
    EXPECT_EQ(shown(slots_of(all, other_index, "proxy", pending_tag)), shown(after_change))
        << "the other plug-in's observers called for the notification queued at the tear-down";
    std::vector<int> settings;
    for (int i = 0; i < requests_in_chain(c); ++i)
        settings.insert(settings.end(), after_change.begin(), after_change.end());
    EXPECT_EQ(shown(slots_of(all, other_index, "settings", settings_tag)), shown(settings))
        << "the other plug-in's observers called for the requests' proxy_settings_changed";
    for (const logged_call& call : all)
        if (call.plugin == other_index && call.slot == 1 && removed_from_other) {
            EXPECT_LT(call.number, change_mark.load())
                << "an observer removed from the other client was called again";
        }

    if (c.who == actor::host_thread && c.how == teardown::unbind) {
        EXPECT_GT(requests_after_unbind, 0) << "no observer ran after the host's unbinding";
        int invalid_channel = 0;
        for (const pk_test::log_line& line : pk_test::log_lines())
            invalid_channel += line.text == L"Invalid channel" ? 1 : 0;
        EXPECT_EQ(invalid_channel, requests_after_unbind.load())
            << "each request after the unbinding writes the line \"Invalid channel\"";
    }
}

// The host binds the target again; the new subscription delivers normally,
// the old one nothing.
void TearDownContract::check_new_binding() {
    plugin_side& target = side(target_index);
    tail_mark = calls.mark();
    if (!target.has_object()) {
        ASSERT_TRUE(target.create());
    }
    if (!target.has_client()) {
        ASSERT_EQ(target.init(), error_success);
        for (int slot = 0; slot < registered; ++slot)
            ASSERT_TRUE(target.add(slot));
    }
    ASSERT_EQ(target.bind(), error_success);
    push_tagged(marker_tag);
    korvex_control_flush();
    report_problems();
    const std::vector<logged_call> all = calls.all();
    EXPECT_EQ(shown(slots_of(all, target_index, "proxy", marker_tag)), "{0,1,2}")
        << "the target's new binding delivers to every observer once";
    EXPECT_EQ(shown(slots_of(all, other_index, "proxy", marker_tag)), shown(other_registrations()))
        << "the other plug-in's observers called for the new binding's notification";
    for (const logged_call& call : all)
        if (call.plugin == target_index && call.number > tail_mark) {
            EXPECT_EQ(call.tag, marker_tag) << "the old subscription delivered after a new binding";
        }
}

TEST_P(TearDownContract, Holds) {
    run();
}

INSTANTIATE_TEST_SUITE_P(BesideTheMatrix, TearDownContract, ::testing::ValuesIn(every_cell()),
                         cell_param_name);

// ===========================================================================
// A host's last UnInit or DaloDestroyObject while an observer that already
// ended the subscription from its callback is still inside it: the host's
// call waits for that observer; then, FreeLibrary leaves the DLL mapped.

enum class host_call { uninit, destroy };

struct waiting_case {
    plugin_kind plugin;
    teardown in_callback;
    host_call host;
    bool then_free;
};

std::string waiting_name(const ::testing::TestParamInfo<waiting_case>& info) {
    const waiting_case& c = info.param;
    return std::string(name_of(c.plugin)) + name_of(c.in_callback) + "InCallbackThenHost" +
           (c.host == host_call::uninit ? "UnInit" : "DaloDestroyObject") +
           (c.then_free ? "ThenFreeLibrary" : "");
}

void PrintTo(const waiting_case& c, std::ostream* out) {
    *out << waiting_name({c, 0});
}

// The callback's tear-downs that leave the host one to make: the core's
// unbinding (then the host's UnInit or DaloDestroyObject), or UnInit (then
// the host's DaloDestroyObject; its UnInit would be one too many).
std::vector<waiting_case> waiting_cases() {
    std::vector<waiting_case> cases;
    for (bool then_free : {false, true}) {
        cases.push_back({plugin_kind::core, teardown::unbind, host_call::uninit, then_free});
        cases.push_back({plugin_kind::core, teardown::unbind, host_call::destroy, then_free});
        cases.push_back({plugin_kind::core, teardown::uninit, host_call::destroy, then_free});
        cases.push_back({plugin_kind::app, teardown::uninit, host_call::destroy, then_free});
    }
    return cases;
}

class HostWaitsForEndedCallback : public contract_rig,
                                  public ::testing::WithParamInterface<waiting_case> {
protected:
    void SetUp() override { start(waiting_name({GetParam(), 0}), 1, false); }
};

TEST_P(HostWaitsForEndedCallback, Holds) {
    const waiting_case& c = GetParam();
    plugin_side& s = make_side(target_index, c.plugin);
    bring_up(s, 2);
    if (HasFatalFailure())
        return;

    pk_test::win_event go;
    pk_test::win_event started;
    pk_test::win_event returned;
    pk_test::win_event freed;
    std::atomic<bool> returned_inside{false};
    std::atomic<int> inside_at_return{-1};
    std::atomic<std::uint32_t> callback_result{~0u};
    const void* base = dll->handle();
    react = [&](int, int slot, const char*, std::int32_t, std::uint64_t) {
        if (slot != 0)
            return;
        callback_result = s.tear_down(c.in_callback);
        step("observer: torn down, staying inside");
        ::SetEvent(go.handle);
        ::WaitForSingleObject(started.handle, INFINITE);
        if (::WaitForSingleObject(returned.handle, observation_window_ms) != WAIT_OBJECT_0)
            return;
        returned_inside = true;
        std::fprintf(stderr, "the host's call returned while the observer was still inside\n");
        std::fflush(stderr);
        // A faulty library has let the host go on: return into what it freed,
        // rather than race it.
        if (c.then_free && ::WaitForSingleObject(freed.handle, observation_window_ms) == 0)
            say_if_unmapped(base);
    };
    pk_test::worker host_thread([&] {
        ::WaitForSingleObject(go.handle, INFINITE);
        ::SetEvent(started.handle);
        if (c.host == host_call::uninit)
            s.uninit();
        else
            s.destroy();
        inside_at_return = inside[target_index].load();
        ::SetEvent(returned.handle);
        step("host: returned");
        if (!c.then_free)
            return;
        s.finish();
        dll->free_library();
        ::SetEvent(freed.handle);
        step("host: freed the DLL");
    });
    EXPECT_EQ(pk_test::push_plain(pk_test::proxy_changed_message(chain_tag)), 0);
    dog->join(host_thread, "the host's thread");
    korvex_control_flush();
    report_problems();

    EXPECT_EQ(callback_result, error_success);
    EXPECT_FALSE(returned_inside) << "host returned while observer inside: the host's last call "
                                     "must wait for a callback still running on another thread";
    EXPECT_EQ(inside_at_return, 0) << "an observer of the plug-in was inside when the host's call "
                                      "returned";
    const std::vector<logged_call> all = calls.all();
    EXPECT_EQ(shown(slots_of(all, target_index, "proxy", chain_tag)), "{0}")
        << "the tear-down in observer 0's callback stops the walk after it";
    if (c.then_free) {
        expect_mapping(base, true);
    } else {
        s.finish();
    }
    expect_all_given_back();
}

INSTANTIATE_TEST_SUITE_P(Callbacks, HostWaitsForEndedCallback, ::testing::ValuesIn(waiting_cases()),
                         waiting_name);

// ===========================================================================
// An observer makes the plug-in's last DaloDestroyObject and stays inside
// until the host has freed the DLL: the bus's thread returns into mapped
// code, and the DLL stays loaded.

// Which plug-in goes, and whether UnInit comes before its last
// DaloDestroyObject.
struct freeing_case {
    plugin_kind plugin;
    bool uninit_first;
};

std::string freeing_name(const ::testing::TestParamInfo<freeing_case>& info) {
    return std::string(name_of(info.param.plugin)) +
           (info.param.uninit_first ? "UnInitAndDaloDestroyObject" : "DaloDestroyObject");
}

void PrintTo(const freeing_case& c, std::ostream* out) {
    *out << freeing_name({c, 0});
}

std::vector<freeing_case> every_freeing_case() {
    std::vector<freeing_case> cases;
    for (plugin_kind plugin : {plugin_kind::app, plugin_kind::core})
        for (bool uninit_first : {false, true})
            cases.push_back({plugin, uninit_first});
    return cases;
}

class FreeLibraryAfterCallbackTearDown : public contract_rig,
                                         public ::testing::WithParamInterface<freeing_case> {
protected:
    void SetUp() override { start(freeing_name({GetParam(), 0}), 1, false); }
};

TEST_P(FreeLibraryAfterCallbackTearDown, KeepsTheDllMapped) {
    const freeing_case& c = GetParam();
    plugin_side& s = make_side(target_index, c.plugin);
    bring_up(s, 2);
    if (HasFatalFailure())
        return;

    pk_test::win_event torn;
    pk_test::win_event freed;
    const void* base = dll->handle();
    react = [&](int, int slot, const char*, std::int32_t, std::uint64_t) {
        if (slot != 0)
            return;
        if (c.uninit_first)
            s.uninit();
        s.destroy();
        step("observer: destroyed the plug-in, waiting for the host's FreeLibrary");
        ::SetEvent(torn.handle);
        ::WaitForSingleObject(freed.handle, INFINITE);
        step("observer: returning");
        say_if_unmapped(base);
    };
    EXPECT_EQ(pk_test::push_plain(pk_test::proxy_changed_message(chain_tag)), 0);
    dog->wait(torn.handle, "the observer's tear-down");
    dll->free_library();
    step("host: freed the DLL");
    ::SetEvent(freed.handle);
    korvex_control_flush();
    step("flushed");

    expect_mapping(base, true);
    EXPECT_EQ(shown(slots_of(calls.all(), target_index, "proxy", chain_tag)), "{0}")
        << "the tear-down in observer 0's callback stops the walk after it";
    expect_all_given_back();
}

INSTANTIATE_TEST_SUITE_P(Observers, FreeLibraryAfterCallbackTearDown,
                         ::testing::ValuesIn(every_freeing_case()), freeing_name);

// ===========================================================================
// Torn down from threads of the host alone, while the target's last
// observer is held in its call on a bus thread: the host's call waits for
// it, and the DLL unloads at FreeLibrary. Only in a process where nothing
// pinned the DLL.

class FreeLibraryAfterHostTearDown : public contract_rig,
                                     public ::testing::WithParamInterface<freeing_case> {
protected:
    void SetUp() override {
        if (::GetModuleHandleW(L"proxy_korvex.dll") != nullptr)
            GTEST_SKIP() << "an earlier case of this process left the DLL pinned; whether it "
                            "unloads shows only in a process of its own (ctest runs each case so)";
        start(freeing_name({GetParam(), 0}), 1, false);
    }
};

TEST_P(FreeLibraryAfterHostTearDown, UnloadsTheDll) {
    const freeing_case& c = GetParam();
    plugin_side& other = make_side(other_index, opposite(c.plugin));
    plugin_side& target = make_side(target_index, c.plugin);
    bring_up(other);
    bring_up(target);
    if (HasFatalFailure())
        return;

    pk_test::win_event held;
    pk_test::win_event started;
    pk_test::win_event returned;
    std::atomic<std::uint64_t> waits_before{0};
    std::atomic<bool> was_held{false};
    std::atomic<int> inside_at_return{-1};
    // The last observer: the walk has nobody left to call after it.
    react = [&](int plugin, int slot, const char*, std::int32_t, std::uint64_t) {
        if (plugin != target_index || slot != registered - 1 || was_held.exchange(true))
            return;
        ::SetEvent(held.handle);
        ::WaitForSingleObject(started.handle, INFINITE);
        wait_until_host_waits(waits_before, returned.handle);
    };
    pk_test::worker host_thread([&] {
        ::WaitForSingleObject(held.handle, INFINITE);
        waits_before = korvex_control_calls(korvex_call_unsubscribe_wait);
        ::SetEvent(started.handle);
        if (c.uninit_first)
            target.uninit();
        target.destroy();
        inside_at_return = inside[target_index].load();
        ::SetEvent(returned.handle);
    });
    EXPECT_EQ(pk_test::push_plain(pk_test::proxy_changed_message(chain_tag)), 0);
    dog->join(host_thread, "the host's tear-down");
    korvex_control_flush();
    react = nullptr;
    EXPECT_EQ(inside_at_return, 0)
        << "the host's tear-down returned while an observer of the plug-in was inside";
    EXPECT_EQ(shown(slots_of(calls.all(), target_index, "proxy", chain_tag)), "{0,1,2}");
    other.finish();
    expect_all_given_back();
    free_and_expect_mapped(false);
}

INSTANTIATE_TEST_SUITE_P(HostThreads, FreeLibraryAfterHostTearDown,
                         ::testing::ValuesIn(every_freeing_case()), freeing_name);

// ===========================================================================
// Seeded random rounds: random notifications on random numbers of bus
// threads, inline or not, and a tear-down of one plug-in at a random call by
// a random actor. PK_CONTRACT_SEED replays a run (its seed is printed, and
// named by every failure), PK_CONTRACT_ROUNDS sets how many rounds it has.

constexpr std::uint32_t default_seed = 4711;
constexpr std::uint32_t default_rounds = 60;

enum class round_actor { host_thread, target_observer, other_observer };

struct round_plan {
    std::uint32_t threads;
    bool inline_delivery;
    plugin_kind target;
    round_actor who;
    int slot;    // the observer that acts, or is held for the host
    int at_call; // at its at_call-th call
    teardown how;
    std::vector<std::pair<std::string, std::int32_t>> notifications;

    [[nodiscard]] std::string text() const {
        static const char* const actors[] = {"a host thread", "a target observer",
                                             "an observer of the other plug-in"};
        std::ostringstream out;
        out << notifications.size() << " notifications on " << threads << " bus thread(s)"
            << (inline_delivery ? ", inline" : "") << "; target " << name_of(target) << ", "
            << name_of(how) << " by " << actors[static_cast<int>(who)] << " (observer " << slot
            << ", call " << at_call << ")";
        return out.str();
    }
};

round_plan plan_round(std::mt19937& rng) {
    const auto below = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    round_plan plan;
    plan.threads = static_cast<std::uint32_t>(1 + below(3));
    plan.inline_delivery = below(3) == 0;
    plan.target = below(2) == 0 ? plugin_kind::app : plugin_kind::core;
    plan.who = static_cast<round_actor>(below(3));
    plan.slot = below(registered);
    plan.how = plan.target == plugin_kind::core ? static_cast<teardown>(below(3))
                                                : static_cast<teardown>(below(2));
    const int count = 3 + below(6);
    for (int i = 0; i < count; ++i) {
        switch (below(4)) {
        case 0:
            plan.notifications.emplace_back("settings", settings_tag);
            break;
        case 1:
            plan.notifications.emplace_back("type", below(3));
            break;
        case 2:
            plan.notifications.emplace_back("state", below(2));
            break;
        default:
            plan.notifications.emplace_back("proxy", 1000 + i);
            break;
        }
    }
    plan.at_call = 1 + below(count);
    return plan;
}

std::vector<korvex_property> notification_of(const std::pair<std::string, std::int32_t>& n) {
    if (n.first == "settings")
        return pk_test::settings_changed_message();
    if (n.first == "type")
        return pk_test::type_changed_message(n.second);
    if (n.first == "state")
        return pk_test::state_changed_message(n.second);
    return pk_test::proxy_changed_message(n.second);
}

class TearDownContractRandom : public contract_rig {
protected:
    void SetUp() override {
        seed = pk_test::environment_number("PK_CONTRACT_SEED", default_seed);
        rounds = pk_test::environment_number("PK_CONTRACT_ROUNDS", default_rounds);
        std::printf("PK_CONTRACT_SEED=%u PK_CONTRACT_ROUNDS=%u\n", seed, rounds);
        start("random rounds, PK_CONTRACT_SEED=" + std::to_string(seed), 1, false);
    }

    void run_round(const round_plan& plan);

    std::uint32_t seed = 0;
    std::uint32_t rounds = 0;
};

void TearDownContractRandom::run_round(const round_plan& plan) {
    reset_devkit(plan.threads, plan.inline_delivery);
    calls.clear();
    step("round: " + plan.text());
    plugin_side& other = make_side(other_index, opposite(plan.target));
    plugin_side& target = make_side(target_index, plan.target);
    bring_up(other);
    bring_up(target);
    if (HasFatalFailure())
        return;

    pk_test::win_event held;
    pk_test::win_event host_started;
    pk_test::win_event host_returned;
    std::atomic<int> chosen_calls{0};
    std::atomic<bool> acted{false};
    std::atomic<std::uint64_t> actor_call{0};
    std::atomic<std::uint64_t> end_mark{0};
    std::atomic<std::uint64_t> end_returned_mark{0};
    std::atomic<std::uint64_t> waits_before{0};
    const int chosen_plugin = plan.who == round_actor::other_observer ? other_index : target_index;
    react = [&](int plugin, int slot, const char*, std::int32_t, std::uint64_t number) {
        if (plugin != chosen_plugin || slot != plan.slot || ++chosen_calls != plan.at_call ||
            acted.exchange(true))
            return;
        actor_call = number;
        if (plan.who == round_actor::host_thread) {
            ::SetEvent(held.handle);
            ::WaitForSingleObject(host_started.handle, INFINITE);
            wait_until_host_waits(waits_before, host_returned.handle);
            return;
        }
        end_mark = calls.mark();
        const std::uint32_t result = target.tear_down(plan.how);
        end_returned_mark = calls.mark();
        if (result != error_success)
            problem("the tear-down from a callback gave " + std::to_string(result));
    };

    std::uint64_t host_returned_mark = 0;
    int inside_at_host_return = 0;
    // Written by the pushing thread, read once it has been joined.
    std::vector<std::uint64_t> pushed_at(plan.notifications.size());
    {
        const pk_test::worker pusher([&] {
            for (std::size_t i = 0; i < plan.notifications.size(); ++i) {
                const std::vector<korvex_property> given = notification_of(plan.notifications[i]);
                pushed_at[i] = calls.mark();
                if (pk_test::push_plain(given) != 0)
                    problem("a push was refused");
            }
        });
        if (plan.who == round_actor::host_thread) {
            dog->wait(held.handle, "the held observer");
            waits_before = korvex_control_calls(korvex_call_unsubscribe_wait);
            end_mark = calls.mark();
            ::SetEvent(host_started.handle);
            const std::uint32_t result = target.tear_down(plan.how);
            inside_at_host_return = inside[target_index].load();
            host_returned_mark = calls.mark();
            ::SetEvent(host_returned.handle);
            if (result != error_success)
                problem("the host's tear-down gave " + std::to_string(result));
        }
        dog->join(pusher, "the pushing thread");
    }
    korvex_control_flush();
    report_problems();
    ASSERT_TRUE(acted) << "the tear-down never ran";

    const std::vector<logged_call> all = calls.all();
    std::multiset<std::pair<std::string, std::int32_t>> pushed(plan.notifications.begin(),
                                                               plan.notifications.end());
    // The other plug-in: every notification once, to every observer.
    std::multiset<std::pair<std::string, std::int32_t>> reached;
    for (const walk& w : walks_of(all, other_index)) {
        EXPECT_EQ(shown(w.slots), "{0,1,2}")
            << "a walk of the other plug-in (" << w.event << " " << w.tag << ") was not whole";
        reached.emplace(w.event, w.tag);
    }
    EXPECT_TRUE(reached == pushed) << "the other plug-in did not get every notification once";
    // The target: whole walks, each of a notification pushed once; only a
    // tear-down on the walk's own thread, by its observer, cuts one short,
    // after itself.
    std::multiset<std::pair<std::string, std::int32_t>> left = pushed;
    // No walk begins once the subscription has ended. While the host's call
    // runs the held walk keeps every other walk of the target from starting,
    // and so does an observer's walk while it tears down: the end is the
    // start of that call. An observer of the other plug-in ends it beside
    // the target's walks on other threads, one of which may have begun its
    // fan-out during the call and be seen only after it: there, only
    // notifications pushed before the call returned may reach the target.
    std::multiset<std::pair<std::string, std::int32_t>> pushed_before_end;
    for (std::size_t i = 0; i < plan.notifications.size(); ++i)
        if (pushed_at[i] < end_returned_mark.load())
            pushed_before_end.insert(plan.notifications[i]);
    for (const walk& w : walks_of(all, target_index)) {
        const bool cut_by_its_observer = plan.who == round_actor::target_observer &&
                                         w.last == actor_call.load() && w.slots.front() == 0 &&
                                         w.slots.back() == plan.slot;
        if (!cut_by_its_observer) {
            EXPECT_EQ(shown(w.slots), "{0,1,2}")
                << "a walk of the target (" << w.event << " " << w.tag << ") stopped short or "
                << "began in the middle, though no tear-down on its thread ended it";
        }
        if (plan.who == round_actor::other_observer) {
            const auto early = pushed_before_end.find({w.event, w.tag});
            if (early == pushed_before_end.end())
                ADD_FAILURE() << "the target's walk of " << w.event << " " << w.tag
                              << " delivered a notification pushed after its subscription ended";
            else
                pushed_before_end.erase(early);
        } else {
            EXPECT_LT(w.first, end_mark.load()) << "the target's walk of " << w.event << " "
                                                << w.tag << " began after its subscription ended";
        }
        const auto found = left.find({w.event, w.tag});
        if (found == left.end())
            ADD_FAILURE() << "the target got " << w.event << " " << w.tag << " once too often";
        else
            left.erase(found);
    }
    for (const logged_call& c : all) {
        if (c.plugin != target_index)
            continue;
        if (plan.who == round_actor::host_thread) {
            EXPECT_LT(c.number, host_returned_mark)
                << "target observer " << c.slot << " was called after the host's tear-down "
                << "had returned";
        }
        if (plan.who == round_actor::target_observer) {
            EXPECT_LT(c.number, end_mark.load())
                << "target observer " << c.slot << " was called after an observer ended the "
                << "subscription on its walk's thread";
        }
    }
    if (plan.who == round_actor::host_thread) {
        EXPECT_EQ(inside_at_host_return, 0)
            << "the host's tear-down returned while an observer of the plug-in was inside";
    }

    target.finish();
    other.finish();
    expect_all_given_back();
    react = nullptr;
}

TEST_F(TearDownContractRandom, HoldsOverSeededRounds) {
    std::mt19937 rng(seed);
    for (std::uint32_t round = 1; round <= rounds; ++round) {
        const round_plan plan = plan_round(rng);
        SCOPED_TRACE(::testing::Message()
                     << "PK_CONTRACT_SEED=" << seed << ", round " << round << ": " << plan.text());
        run_round(plan);
        // A round that could not even run leaves the next one nothing to
        // stand on; one whose checks failed does, and every broken round
        // is worth seeing.
        if (HasFatalFailure())
            return;
    }
}

} // namespace
