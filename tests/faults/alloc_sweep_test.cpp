// Every allocation of every operation of both plug-ins made to fail in turn,
// against the test build of the DLL beside this program (the product's
// sources with the allocation hook's operators new and delete,
// support/allocation_hook.h).
//
// For each operation, N runs from 0 to the number of allocations the
// operation makes: the first N allocations go ahead, and then either every
// later one fails or only the next one does. At every N the outcome must be
// one the design defines (a result code, false, 14 from DaloCreateObject,
// std::bad_alloc from an interface call, a dropped notification); another
// thread must then get through every lock the plug-ins have (a watchdog ends
// the program if one stays held); the operation must work when tried again;
// and after the whole host has been torn down, with every counted call
// matched, no block of the DLL and no message reference may be left.

#include "support/allocation_hook.h"
#include "support/bus_messages.h"
#include "support/fake_host.h"
#include "support/log_records.h"
#include "support/pe_image.h"
#include "support/plugin_dll.h"
#include "support/recording_observer.h"

#include "watchdog_worker.h"

#include <fennet_control.h>
#include <korvex_control.h>

#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::property;

// The test build, loaded as a host loads the product.
using plugin_library = pk_test::plugin_dll;

enum side : int { app_side = 0, core_side = 1 };
constexpr std::array<side, 2> sides = {app_side, core_side};
constexpr const char* side_names[] = {"app", "core"};
const wchar_t* const plugin_names[] = {app_plugin_name, core_plugin_name};

// How one attempt of an operation ended.
enum class ending { succeeded, failed, undefined };

struct attempt {
    ending how = ending::succeeded;
    std::string detail;
};

std::ostream& operator<<(std::ostream& out, ending how) {
    switch (how) {
    case ending::succeeded:
        return out << "succeeded";
    case ending::failed:
        return out << "failed as defined";
    case ending::undefined:
        return out << "ended in no defined way";
    }
    return out;
}

attempt succeeded() {
    return {ending::succeeded, "succeeded"};
}
attempt failed(std::string detail) {
    return {ending::failed, std::move(detail)};
}
attempt undefined(std::string detail) {
    return {ending::undefined, std::move(detail)};
}

// True when `call` raised std::bad_alloc; any other exception passes on.
template <typename Call>
bool raises_bad_alloc(Call&& call) {
    try {
        call();
        return false;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

// The steps of a host's life with both plug-ins, in order.
enum class step { create, init, bind, observe, unobserve, unbind, uninit, destroy };

struct lifecycle_step {
    step what;
    side on;
    const char* name;
};

constexpr lifecycle_step lifecycle[] = {
    {step::create, app_side, "DaloCreateObject app"},
    {step::create, core_side, "DaloCreateObject core"},
    {step::init, app_side, "Init app"},
    {step::init, core_side, "Init core"},
    {step::bind, app_side, "initialize_communication app"},
    {step::bind, core_side, "initialize_communication core"},
    {step::observe, app_side, "add_observer app"},
    {step::observe, core_side, "add_observer core"},
    {step::unobserve, app_side, "rem_observer app"},
    {step::unobserve, core_side, "rem_observer core"},
    {step::unbind, app_side, "uninitialize_communication app"},
    {step::unbind, core_side, "uninitialize_communication core"},
    {step::uninit, app_side, "UnInit app"},
    {step::uninit, core_side, "UnInit core"},
    {step::destroy, app_side, "DaloDestroyObject app"},
    {step::destroy, core_side, "DaloDestroyObject core"},
};
// Steps up to a host that is fully set up: both plug-ins bound and observed.
constexpr int set_up_steps = 8;

constexpr std::size_t pool_size = 4;

// What a host holds of the two plug-ins, counted as the library counts:
// every count is a number of calls that a later call must match.
class session {
public:
    session(const plugin_library& dll, pk_test::fake_host& host) : dll_(dll), host_(host) {}

    // Set when an allocation that fails leaves memory for the failure's own
    // log line (a single failure, not all from then on).
    bool lines_expected = false;

    attempt take(const lifecycle_step& s) {
        switch (s.what) {
        case step::create:
            return create(s.on);
        case step::init:
            return init(s.on);
        case step::bind:
            return bind(s.on);
        case step::observe:
            return observe(s.on);
        case step::unobserve:
            return unobserve(s.on);
        case step::unbind:
            return unbind(s.on);
        case step::uninit:
            return uninit(s.on);
        case step::destroy:
            return destroy(s.on);
        }
        return undefined("no such step");
    }

    attempt create(side s) {
        void* out = nullptr;
        std::uint32_t code = 0;
        try {
            code = dll_.create(plugin_names[s], &iid_base_a, &out);
        } catch (...) {
            return undefined("an exception left DaloCreateObject");
        }
        if (code == error_outofmemory && out == nullptr)
            return failed("14");
        if (code != 0 || out == nullptr)
            return undefined("DaloCreateObject gave " + std::to_string(code));
        plugin_[s] = static_cast<IServPlugin*>(out);
        ++created_[s];
        if (s == app_side)
            app_ = static_cast<iclient_app*>(plugin_[s]->GetInterface(&iid_iclient_app));
        else
            core_ = static_cast<iclient_core*>(plugin_[s]->GetInterface(&iid_iclient_core));
        return succeeded();
    }

    attempt init(side s) {
        std::uint32_t code = 0;
        if (raises_bad_alloc([&] { code = plugin_[s]->Init(&host_); })) {
            ++inits_[s]; // counted before anything was made
            return failed("std::bad_alloc");
        }
        if (code == error_invalid_handle) {
            // The plug-in took its count back itself.
            if (lines_expected && !has_line(s == app_side ? L"proxy_korvex::client_plg_app::Init"
                                                          : L"proxy_korvex::client_plg_core::Init",
                                            L"Failed to create client"))
                return undefined("6 without \"Failed to create client\"");
            return failed("6");
        }
        if (code != 0)
            return undefined("Init gave " + std::to_string(code));
        ++inits_[s];
        return succeeded();
    }

    attempt bind(side s) {
        std::uint32_t code = 0;
        const bool raised = raises_bad_alloc([&] {
            code = on_view(s, [](auto* v) { return v->initialize_communication("proxy"); });
        });
        ++binds_[s]; // every call counts, whatever its outcome
        if (raised)
            return failed("std::bad_alloc");
        if (code == error_function_failed) {
            // The bus binding could not build the executable's folder.
            if (lines_expected &&
                !has_line(qualified(s, L"initialize_communication"), L"korvex::get_bus failed"))
                return undefined("1627 without \"korvex::get_bus failed\"");
            return failed("1627");
        }
        if (code != 0)
            return undefined("initialize_communication gave " + std::to_string(code));
        return succeeded();
    }

    attempt observe(side s) {
        const std::size_t index = registered_[s];
        bool added = false;
        if (raises_bad_alloc([&] { added = add_observer(s, index); }))
            return failed("std::bad_alloc");
        if (!added)
            return failed("false");
        ++registered_[s];
        return succeeded();
    }

    attempt unobserve(side s) {
        const std::size_t index = registered_[s] - 1;
        bool removed = false;
        if (raises_bad_alloc([&] { removed = remove_observer(s, index); }))
            return undefined("std::bad_alloc from rem_observer");
        if (!removed)
            return undefined("rem_observer gave false");
        --registered_[s];
        return succeeded();
    }

    attempt unbind(side s) {
        std::uint32_t code = 0;
        if (raises_bad_alloc([&] {
                code = on_view(s, [](auto* v) { return v->uninitialize_communication(); });
            }))
            return undefined("std::bad_alloc from uninitialize_communication");
        --binds_[s];
        return code == 0 ? succeeded()
                         : undefined("uninitialize_communication gave " + std::to_string(code));
    }

    attempt uninit(side s) {
        if (raises_bad_alloc([&] { plugin_[s]->UnInit(); }))
            return undefined("std::bad_alloc from UnInit");
        --inits_[s];
        return succeeded();
    }

    attempt destroy(side s) {
        try {
            dll_.destroy(plugin_names[s], plugin_[s]);
        } catch (...) {
            return undefined("an exception left DaloDestroyObject");
        }
        if (--created_[s] == 0)
            plugin_[s] = nullptr;
        return succeeded();
    }

    // A request: 0 succeeds, std::bad_alloc is a defined failure.
    template <typename Call>
    attempt request(Call&& call) {
        std::uint32_t code = 0;
        if (raises_bad_alloc([&] { code = call(); }))
            return failed("std::bad_alloc");
        return code == 0 ? succeeded() : undefined("the request gave " + std::to_string(code));
    }

    // A notification pushed on the channel: delivered to every registered
    // observer of both clients once, or dropped for a client as a whole.
    attempt notification(const char* method, const std::vector<property>& properties) {
        // Deliveries set off earlier (a changing request's notifications)
        // are not this one's.
        korvex_control_flush();
        std::array<std::vector<std::size_t>, 2> before;
        for (const side s : sides)
            before[s] = counts(s);
        fennet_reset();
        pk_test::push_notification(method, properties);
        bool all = true;
        for (const side s : sides) {
            const std::vector<std::size_t> after = counts(s);
            int reached = 0;
            for (std::size_t i = 0; i < after.size(); ++i)
                reached += static_cast<int>(after[i] - before[s][i]);
            if (reached == static_cast<int>(after.size()))
                continue;
            all = false;
            const bool dropped_line = has_line(
                qualified(s, L"on_message_received"),
                L"Notification dropped: " + std::wstring(method, method + std::strlen(method)));
            if (reached != 0 && !dropped_line)
                return undefined(std::string(side_names[s]) + ": " + std::to_string(reached) +
                                 " deliveries to " + std::to_string(after.size()) + " observers");
        }
        return all ? succeeded() : failed("dropped");
    }

    // Brings the session to where the first `steps` steps of the lifecycle
    // have succeeded.
    void reach(int steps) {
        for (int i = 0; i < steps; ++i)
            ASSERT_EQ(take(lifecycle[i]).how, ending::succeeded) << lifecycle[i].name;
    }

    // Matches every counted call, in reverse.
    void tear_down() {
        for (const side s : {core_side, app_side}) {
            while (registered_[s] > 0)
                EXPECT_EQ(unobserve(s).how, ending::succeeded) << side_names[s];
            while (binds_[s] > 0)
                EXPECT_EQ(unbind(s).how, ending::succeeded) << side_names[s];
            while (inits_[s] > 0)
                EXPECT_EQ(uninit(s).how, ending::succeeded) << side_names[s];
            while (created_[s] > 0)
                EXPECT_EQ(destroy(s).how, ending::succeeded) << side_names[s];
        }
    }

    // Everything the host holds works: the plug-ins answer, the bound
    // clients' requests succeed, and a notification reaches every
    // registered observer exactly once.
    void expect_working() {
        for (const side s : sides) {
            if (created_[s] > 0) {
                EXPECT_NE(
                    plugin_[s]->GetInterface(s == app_side ? &iid_iclient_app : &iid_iclient_core),
                    nullptr)
                    << side_names[s];
            }
            if (binds_[s] > 0) {
                std::int32_t type = -1;
                EXPECT_EQ(on_view(s, [&](auto* v) { return v->get_proxy_type(&type); }), 0u)
                    << side_names[s];
            }
        }
        if (registered_[app_side] + registered_[core_side] > 0) {
            EXPECT_EQ(notification("proxy_type_changed", {{"type", std::int64_t{1}}}).how,
                      ending::succeeded);
        }
    }

    // On another thread, calls that take every lock of the plug-ins and
    // leave every count as it was; returns what went wrong.
    pk_test::watchdog_worker::complaints probe_locks() {
        pk_test::watchdog_worker::complaints complaints;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok)
                complaints.push_back(what);
        };
        for (const side s : sides) {
            const std::string name = side_names[s];
            void* out = nullptr;
            expect(dll_.create(plugin_names[s], &iid_base_a, &out) == 0, name + ": create");
            auto* plugin = static_cast<IServPlugin*>(out);
            if (plugin == nullptr)
                continue;
            expect(plugin->Init(&host_) == 0, name + ": Init");
            if (s == app_side)
                probe_client(static_cast<iclient_app*>(plugin->GetInterface(&iid_iclient_app)),
                             &probe_app_, binds_[s] > 0, name, expect);
            else
                probe_client(static_cast<iclient_core*>(plugin->GetInterface(&iid_iclient_core)),
                             &probe_core_, binds_[s] > 0, name, expect);
            plugin->UnInit();
            dll_.destroy(plugin_names[s], plugin);
        }
        return complaints;
    }

    iclient_app* app() const { return app_; }
    iclient_core* core() const { return core_; }
    int binds(side s) const { return binds_[s]; }
    int inits(side s) const { return inits_[s]; }

private:
    // Calls `call` with the view of one side; both answer a result code.
    template <typename Call>
    std::uint32_t on_view(side s, Call&& call) {
        return s == app_side ? call(app_) : call(core_);
    }

    static std::wstring qualified(side s, const wchar_t* operation) {
        return std::wstring(s == app_side ? L"proxy_korvex::client_app::"
                                          : L"proxy_korvex::client_core::") +
               operation;
    }

    static bool has_line(const std::wstring& function, const std::wstring& text) {
        for (const pk_test::log_line& l : pk_test::message_lines())
            if (l.function == function && l.text == text)
                return true;
        return false;
    }

    bool add_observer(side s, std::size_t index) {
        const std::uintptr_t cookie = index + 1;
        return s == app_side ? app_->add_observer(&app_pool_[index], cookie)
                             : core_->add_observer(&core_pool_[index], cookie);
    }
    bool remove_observer(side s, std::size_t index) {
        const std::uintptr_t cookie = index + 1;
        return s == app_side ? app_->rem_observer(&app_pool_[index], cookie)
                             : core_->rem_observer(&core_pool_[index], cookie);
    }

    std::vector<std::size_t> counts(side s) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < registered_[s]; ++i)
            out.push_back(s == app_side ? app_pool_[i].count() : core_pool_[i].count());
        return out;
    }

    template <typename View, typename Observer, typename Expect>
    static void probe_client(View* view, Observer* observer, bool bound, const std::string& name,
                             Expect& expect) {
        if (view == nullptr) {
            expect(false, name + ": no view");
            return;
        }
        if (bound) {
            // A first binding that failed stands (1627); either answer shows
            // that the call came back, so no lock stayed held.
            const std::uint32_t code = view->initialize_communication("proxy");
            expect(code == error_success || code == error_function_failed, name + ": bind");
            expect(view->uninitialize_communication() == 0, name + ": unbind");
        }
        expect(view->add_observer(observer, 99), name + ": add_observer");
        expect(view->rem_observer(observer, 99), name + ": rem_observer");
    }

    const plugin_library& dll_;
    pk_test::fake_host& host_;
    std::array<IServPlugin*, 2> plugin_{};
    iclient_app* app_ = nullptr;
    iclient_core* core_ = nullptr;
    std::array<int, 2> created_{};
    std::array<int, 2> inits_{};
    std::array<int, 2> binds_{};
    std::array<std::size_t, 2> registered_{};
    std::array<pk_test::app_observer, pool_size> app_pool_;
    std::array<pk_test::core_observer, pool_size> core_pool_;
    pk_test::app_observer probe_app_;
    pk_test::core_observer probe_core_;
};

// ---------------------------------------------------------------------------
// The operations

struct alloc_operation {
    std::string what;
    int steps_before; // lifecycle steps that succeed first
    std::function<void(session&)> prepare;
    std::function<attempt(session&)> call;
    // After a defined failure: brings the session to where a success would
    // have, asserting that the operation works when tried again.
    std::function<void(session&)> recover;
};

void expect_success(const attempt& a, const char* what) {
    EXPECT_EQ(a.how, ending::succeeded) << what << " again: " << a.detail;
}

proxy_set terminated_record() {
    proxy_set record{};
    record.id = 4;
    record.port = 8080;
    wcscpy_s(record.ipAdr, L"10.9.9.9");
    wcscpy_s(record.user_name, L"u");
    wcscpy_s(record.password, L"p");
    return record;
}

std::vector<property> proxy_changed_properties() {
    return {{"type", std::int64_t{1}},         {"id", std::int64_t{5}},
            {"port", std::int64_t{3128}},      {"ip", std::wstring(L"10.1.2.3")},
            {"user_name", std::wstring(L"u")}, {"password", std::wstring(L"p")}};
}

std::vector<alloc_operation> alloc_operations() {
    std::vector<alloc_operation> ops;
    for (int i = 0; i < static_cast<int>(std::size(lifecycle)); ++i) {
        const lifecycle_step s = lifecycle[i];
        ops.push_back({.what = s.name,
                       .steps_before = i,
                       .prepare = nullptr,
                       .call = [s](session& x) { return x.take(s); },
                       .recover =
                           [s](session& x) {
                               // A failed first Init or binding may have kept its
                               // count: the matching call comes first.
                               if (s.what == step::init && x.inits(s.on) > 0)
                                   expect_success(x.uninit(s.on), "UnInit");
                               if (s.what == step::bind && x.binds(s.on) > 0)
                                   expect_success(x.unbind(s.on), "uninitialize_communication");
                               expect_success(x.take(s), s.name);
                           }});
    }
    auto mid = [&](std::string what, std::function<attempt(session&)> call,
                   std::function<void(session&)> prepare = nullptr) {
        ops.push_back(
            {.what = std::move(what),
             .steps_before = set_up_steps,
             .prepare = std::move(prepare),
             .call = call,
             .recover = [call](session& x) { expect_success(call(x), "the operation"); }});
    };
    // The third registration grows the list's array.
    mid(
        "add_observer app, third registration", [](session& x) { return x.observe(app_side); },
        [](session& x) { ASSERT_EQ(x.observe(app_side).how, ending::succeeded); });
    mid(
        "add_observer core, third registration", [](session& x) { return x.observe(core_side); },
        [](session& x) { ASSERT_EQ(x.observe(core_side).how, ending::succeeded); });
    mid("app get_enabled_state", [](session& x) {
        return x.request([&] {
            bool enabled = false;
            return x.app()->get_enabled_state(&enabled);
        });
    });
    mid("app set_enabled_state",
        [](session& x) { return x.request([&] { return x.app()->set_enabled_state(true); }); });
    mid("app get_proxy", [](session& x) {
        return x.request([&] {
            proxy_set record{};
            return x.app()->get_proxy(1, &record);
        });
    });
    mid("app set_proxy", [](session& x) {
        return x.request([&] {
            const proxy_set record = terminated_record();
            return x.app()->set_proxy(&record);
        });
    });
    mid("app get_proxy_type", [](session& x) {
        return x.request([&] {
            std::int32_t type = 0;
            return x.app()->get_proxy_type(&type);
        });
    });
    mid("app set_proxy_type",
        [](session& x) { return x.request([&] { return x.app()->set_proxy_type(2); }); });
    mid("core get_enabled_state", [](session& x) {
        return x.request([&] {
            bool enabled = false;
            return x.core()->get_enabled_state(&enabled);
        });
    });
    mid("core get_proxy", [](session& x) {
        return x.request([&] {
            proxy_set record{};
            return x.core()->get_proxy(&record);
        });
    });
    mid("core get_proxy_type", [](session& x) {
        return x.request([&] {
            std::int32_t type = 0;
            return x.core()->get_proxy_type(&type);
        });
    });
    mid("notification proxy_settings_changed",
        [](session& x) { return x.notification("proxy_settings_changed", {}); });
    mid("notification proxy_type_changed", [](session& x) {
        return x.notification("proxy_type_changed", {{"type", std::int64_t{2}}});
    });
    mid("notification proxy_usage_state_changed", [](session& x) {
        return x.notification("proxy_usage_state_changed", {{"state", std::int64_t{1}}});
    });
    mid("notification proxy_changed",
        [](session& x) { return x.notification("proxy_changed", proxy_changed_properties()); });
    return ops;
}

// ---------------------------------------------------------------------------
// The sweep

enum class arming { from_then_on, once };

void arm(arming how, std::int64_t successes) {
    if (how == arming::from_then_on)
        pk_test::fail_allocations_after(successes);
    else
        pk_test::fail_one_allocation_after(successes);
}

class AllocationSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        korvex_control_reset();
        fennet_reset();
        dll_ = new plugin_library();
    }
    static void TearDownTestSuite() {
        delete dll_;
        dll_ = nullptr;
    }

    void SetUp() override {
        korvex_control_reset();
        warm_up();
        baseline_ = pk_test::live_blocks();
    }

    // Runs every path once, so that what the runtime allocates once for
    // good (on the first use of a facility) is not taken for a leak.
    void warm_up() {
        session s(*dll_, host_);
        s.reach(set_up_steps);
        for (const alloc_operation& op : alloc_operations()) {
            if (op.steps_before == set_up_steps && !op.prepare) {
                EXPECT_EQ(op.call(s).how, ending::succeeded) << op.what;
            }
        }
        s.tear_down();
        // The composed line of a refused Init.
        pk_test::fake_host no_objects;
        no_objects.object_b = nullptr;
        void* out = nullptr;
        ASSERT_EQ(dll_->create(app_plugin_name, &iid_base_a, &out), error_success);
        static_cast<IServPlugin*>(out)->Init(&no_objects);
        static_cast<IServPlugin*>(out)->UnInit();
        dll_->destroy(app_plugin_name, out);
        korvex_control_flush();
    }

    // Everything the session made is gone.
    void expect_nothing_left(const std::string& where) {
        korvex_control_flush();
        EXPECT_EQ(pk_test::live_blocks(), baseline_) << where << ": blocks of the DLL leaked";
        EXPECT_EQ(korvex_control_live_references(), 0) << where;
        EXPECT_EQ(korvex_control_misuse_count(), 0u) << where;
        EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u) << where;
    }

    // The allocations `op` makes when nothing fails.
    std::int64_t allocations_of(const alloc_operation& op) {
        session s(*dll_, host_);
        s.reach(op.steps_before);
        if (op.prepare)
            op.prepare(s);
        const std::int64_t before = static_cast<std::int64_t>(pk_test::allocations());
        const attempt a = op.call(s);
        korvex_control_flush();
        const std::int64_t made = static_cast<std::int64_t>(pk_test::allocations()) - before;
        EXPECT_EQ(a.how, ending::succeeded) << op.what << ": " << a.detail;
        s.tear_down();
        expect_nothing_left(op.what + ", without failures");
        return made;
    }

    void sweep(const alloc_operation& op, arming how, std::int64_t allocations);

    static plugin_library* dll_;
    pk_test::fake_host host_;
    pk_test::watchdog_worker worker_;
    std::int64_t baseline_ = 0;
};

plugin_library* AllocationSweep::dll_ = nullptr;

void AllocationSweep::sweep(const alloc_operation& op, arming how, std::int64_t allocations) {
    for (std::int64_t n = 0; n <= allocations; ++n) {
        const std::string where = op.what + (how == arming::once ? ", once" : ", from then on") +
                                  ", after " + std::to_string(n) + " allocations";
        SCOPED_TRACE(where);
        session s(*dll_, host_);
        s.lines_expected = how == arming::once;
        s.reach(op.steps_before);
        if (op.prepare)
            op.prepare(s);
        if (HasFatalFailure())
            return;
        fennet_reset();

        arm(how, n);
        const attempt a = op.call(s);
        // What the operation set off on the bus's threads runs under the
        // same allocations.
        korvex_control_flush();
        pk_test::stop_failing_allocations();

        EXPECT_NE(a.how, ending::undefined) << a.detail;
        if (n == allocations) {
            EXPECT_EQ(a.how, ending::succeeded) << "with memory for every allocation: " << a.detail;
        }
        for (const std::string& complaint : worker_.run(where, [&s] { return s.probe_locks(); }))
            ADD_FAILURE() << "from another thread: " << complaint;
        if (a.how == ending::failed)
            op.recover(s);
        s.expect_working();
        s.tear_down();
        expect_nothing_left(where);
    }
}

TEST_F(AllocationSweep, TheTestBuildExportsWhatTheProductExports) {
    EXPECT_THAT(pk_test::exported_names(dll_->handle()),
                ::testing::UnorderedElementsAre("DaloCreateObject", "DaloDestroyObject"));
    EXPECT_THAT(pk_test::imported_dlls(dll_->handle()), ::testing::Contains("alloc_control.dll"));
}

// An interface call that runs out of memory raises std::bad_alloc to its
// caller. The DLL and this program each link their own copy of the C++
// runtime, so this shows that the exception crosses from one to the other
// and is caught here by its type.
TEST_F(AllocationSweep, BadAllocReachesTheCallerAcrossTheDllBoundary) {
    session s(*dll_, host_);
    s.reach(4); // created and initialised
    pk_test::fail_allocations_after(0);
    const attempt refused = s.observe(app_side);
    pk_test::stop_failing_allocations();
    EXPECT_EQ(refused.detail, "std::bad_alloc");
    expect_success(s.observe(app_side), "add_observer");
    s.tear_down();
    expect_nothing_left("after the exception");
}

TEST_F(AllocationSweep, EveryAllocationOfEveryOperationFailsInTurn) {
    const std::int64_t failures_before = static_cast<std::int64_t>(pk_test::refused_allocations());
    std::printf("%-44s %11s\n", "operation", "allocations");
    for (const alloc_operation& op : alloc_operations()) {
        const std::int64_t allocations = allocations_of(op);
        std::printf("%-44s %11lld\n", op.what.c_str(), static_cast<long long>(allocations));
        for (const arming how : {arming::from_then_on, arming::once}) {
            sweep(op, how, allocations);
            if (HasFatalFailure())
                return;
        }
    }
    const std::int64_t injected =
        static_cast<std::int64_t>(pk_test::refused_allocations()) - failures_before;
    std::printf("allocation failures injected: %lld\n", static_cast<long long>(injected));
    RecordProperty("allocation_failures_injected", static_cast<int>(injected));
    EXPECT_GT(injected, 0);
}

} // namespace
