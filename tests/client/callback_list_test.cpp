/*
 * Runs an observer list through registration, removal and walks, and checks the order of the
 * calls, the result codes and that the list's lock is idle afterwards. The recorders append their
 * one-letter names to one shared journal, so a walk reads back as a string such as "ABC"; the
 * journal only grows, so it has to be cleared before a walk that is compared on its own. Other
 * tests change the list from inside a callback, from a second thread and with failing allocations.
 * The last two go through the observable templates, which turn the list's result codes into bool
 * and give each level its own list.
 */
#include "client/callback_list.h"
#include "client/observable.h"

#include "infra/actor.h"
#include "support/allocation_hook.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/proxy_set.h>
#include <proxy_korvex/result_codes.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using pk_test::actor;
using pk_test::allocation_failure;
using pk_test::wait_until;
using proxy_korvex::client_observer;
using proxy_korvex::client_observer_app;
using proxy_korvex::proxy_set;
using list_type = proxy_korvex::CallbackList<client_observer_app*>;

// Writes its name into a shared journal on every call; optionally runs an
// extra action inside proxy_settings_changed.
class recorder final : public client_observer_app {
public:
    // Keeps a reference to the journal, so the string must outlive the recorder.
    recorder(char name, std::string& journal) : name_(name), journal_(journal) {}

    void proxy_settings_changed() override {
        // The name goes in before the extra action runs, so a call whose action throws or blocks
        // still shows up in the journal.
        journal_ += name_;
        if (inside)
            inside();
    }
    void proxy_type_changed(std::int32_t type) override { record(type, nullptr); }
    void proxy_usage_state_changed(std::int32_t state) override { record(state, nullptr); }
    void proxy_changed(std::int32_t type, const proxy_set* set) override { record(type, set); }

    std::function<void()> inside;
    // Grows in step with sets: one entry in each per call that carries a value.
    // proxy_settings_changed adds to neither.
    std::vector<std::int32_t> values;
    std::vector<const proxy_set*> sets;

private:
    void record(std::int32_t value, const proxy_set* set) {
        journal_ += name_;
        values.push_back(value);
        sets.push_back(set);
    }

    char name_;
    std::string& journal_;
};

// What lock().diagnostics() must equal once no walk, add or remove is under way on the list.
constexpr proxy_korvex::CSyncRWLock::snapshot unlocked{};

class CallbackListTest : public ::testing::Test {
protected:
    // The names of the observers called by one walk, in order.
    std::string walk() {
        // Cleared first, so the result covers this walk alone. When an observer throws, nothing is
        // returned, but the journal keeps the names written up to then.
        journal.clear();
        list.notify(&client_observer::proxy_settings_changed);
        return journal;
    }

    // Declared before the recorders, because their initializers bind a reference to it.
    std::string journal;
    recorder a{'A', journal};
    recorder b{'B', journal};
    recorder c{'C', journal};
    // Declared after the recorders and so destroyed before them: the list holds their addresses.
    list_type list;
};

// Registration, removal and order

TEST_F(CallbackListTest, RegistrationScripts) {
    // One line of a script. A '+' or '-' step is compared by its result code, a '!' step by the
    // names the walk called; the fields of the other kind are filled with placeholders.
    struct step {
        char op; // '+' add, '-' remove, '!' walk
        char observer;
        std::uintptr_t cookie;
        std::uint32_t result; // for '+' and '-'
        const char* called;   // for '!'
    };
    const auto add = [](char o, std::uintptr_t k, std::uint32_t r) {
        return step{'+', o, k, r, ""};
    };
    const auto rem = [](char o, std::uintptr_t k, std::uint32_t r) {
        return step{'-', o, k, r, ""};
    };
    const auto calls = [](const char* called) { return step{'!', 0, 0, 0, called}; };
    struct Case {
        const char* name;
        std::vector<step> steps;
    };
    const Case cases[] = {
        {"the same pair twice is refused and called once",
         {add('A', 1, proxy_korvex::error_success), add('A', 1, proxy_korvex::error_already_exists),
          calls("A")}},
        {"one observer with two cookies is called twice; each pair goes alone",
         {add('A', 1, proxy_korvex::error_success), add('A', 2, proxy_korvex::error_success),
          calls("AA"), rem('A', 1, proxy_korvex::error_success), calls("A"),
          rem('A', 2, proxy_korvex::error_success), calls("")}},
        {"a wrong cookie or observer removes nothing",
         {add('A', 1, proxy_korvex::error_success), rem('A', 2, proxy_korvex::error_not_found),
          rem('B', 1, proxy_korvex::error_not_found), calls("A")}},
        {"order of registration; a pair registered again goes last",
         {add('A', 1, proxy_korvex::error_success), add('B', 1, proxy_korvex::error_success),
          add('C', 1, proxy_korvex::error_success), calls("ABC"),
          rem('B', 1, proxy_korvex::error_success), add('B', 1, proxy_korvex::error_success),
          calls("ACB")}},
        {"an empty list calls nothing",
         {calls(""), rem('A', 1, proxy_korvex::error_not_found), calls("")}},
        {"no call after removal; a second removal finds nothing",
         {add('A', 1, proxy_korvex::error_success), add('B', 1, proxy_korvex::error_success),
          rem('A', 1, proxy_korvex::error_success), calls("B"),
          rem('A', 1, proxy_korvex::error_not_found)}},
        {"a null observer is refused",
         {add('0', 1, proxy_korvex::error_invalid_parameter),
          rem('0', 1, proxy_korvex::error_not_found), calls("")}},
    };
    // Turns a script letter into an observer. A letter other than A, B or C gives null, which is
    // how the scripts with '0' pass a null observer.
    const auto observer = [&](char name) -> client_observer_app* {
        switch (name) {
        case 'A':
            return &a;
        case 'B':
            return &b;
        case 'C':
            return &c;
        default:
            return nullptr;
        }
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each script gets its own list, so pairs left registered by one script cannot turn an add
        // in the next into error_already_exists.
        list_type fresh;
        for (std::size_t i = 0; i < test.steps.size(); ++i) {
            const step& s = test.steps[i];
            SCOPED_TRACE(i);
            if (s.op == '+') {
                EXPECT_EQ(fresh.add(observer(s.observer), s.cookie), s.result);
            } else if (s.op == '-') {
                EXPECT_EQ(fresh.remove(observer(s.observer), s.cookie), s.result);
            }
            journal.clear();
            if (s.op == '!') {
                fresh.notify(&client_observer::proxy_settings_changed);
                EXPECT_EQ(journal, s.called);
            }
        }
        // Holds after refused steps too: an add or remove that returns an error must give the lock
        // back like one that succeeds.
        EXPECT_EQ(fresh.lock().diagnostics(), unlocked);
    }
}

// The walk

TEST_F(CallbackListTest, EveryObserverReceivesTheSameArguments) {
    ASSERT_EQ(list.add(&a, 1), 0u);
    ASSERT_EQ(list.add(&b, 1), 0u);
    const proxy_set set{};
    // notify takes either a member function with its arguments or a callable that receives the
    // observer; both forms must reach the observers in the same order.
    list.notify(&client_observer::proxy_changed, std::int32_t{2}, &set);
    list.notify([](client_observer_app* o) { o->proxy_type_changed(1); });
    // The journal is not cleared between the two walks, so "AB" from the first and "AB" from the
    // second add up.
    EXPECT_EQ(journal, "ABAB");
    for (const recorder* r : {&a, &b}) {
        EXPECT_EQ(r->values, (std::vector<std::int32_t>{2, 1}));
        EXPECT_EQ(r->sets, (std::vector<const proxy_set*>{&set, nullptr}));
    }
}

TEST_F(CallbackListTest, ObserverExceptionEndsTheWalkWithEveryLockGivenBack) {
    for (recorder* r : {&a, &b, &c})
        ASSERT_EQ(list.add(r, 1), 0u);
    b.inside = [] { throw std::runtime_error("observer failed"); };

    EXPECT_THROW(walk(), std::runtime_error);
    // B wrote its name before throwing, and C, next in order, was not reached.
    EXPECT_EQ(journal, "AB");
    EXPECT_EQ(list.lock().diagnostics(), unlocked);
    // Would end the process if this thread still held the list shared.
    EXPECT_EQ(list.remove(&b, 1), 0u);
    EXPECT_EQ(walk(), "AC");
}

TEST_F(CallbackListTest, ChangesFromInsideAWalkOfTheSameListAreRefused) {
    ASSERT_EQ(list.add(&a, 1), 0u);
    ASSERT_EQ(list.add(&b, 1), 0u);
    struct Case {
        const char* name;
        std::function<std::uint32_t()> change;
    };
    const Case cases[] = {
        {"add another", [&] { return list.add(&c, 1); }},
        {"add itself again", [&] { return list.add(&a, 1); }},
        {"remove itself", [&] { return list.remove(&a, 1); }},
        {"remove a later one", [&] { return list.remove(&b, 1); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::uint32_t> results;
        // Runs on the walking thread while the walk is still going on, which is what makes the
        // list answer error_busy instead of waiting for itself.
        a.inside = [&] { results.push_back(test.change()); };
        // Still "AB" in each round, so a refused change is not carried out later either: a delayed
        // add of C would show up in the next walk.
        EXPECT_EQ(walk(), "AB");
        EXPECT_EQ(results, std::vector<std::uint32_t>{proxy_korvex::error_busy});
        EXPECT_EQ(list.lock().diagnostics(), unlocked);
    }
    // The last action refers to results and test, which ended with the loop, so it must not run
    // again.
    a.inside = nullptr;
    // Another list is not affected by a walk of this one.
    list_type other;
    a.inside = [&] { EXPECT_EQ(other.add(&c, 1), 0u); };
    EXPECT_EQ(walk(), "AB");
}

// A stays inside its callback on the walker thread while a second thread registers B. The add has
// to block until the walk is over, and B takes part from the next walk on.
TEST_F(CallbackListTest, RegistrationFromAnotherThreadWaitsForTheWalk) {
    ASSERT_EQ(list.add(&a, 1), 0u);
    pk_test::event entered;
    pk_test::event release;
    a.inside = [&] {
        entered.set();
        release.wait();
    };
    actor walker;
    actor registrar;
    walker.start([&] { walk(); });
    entered.wait();
    // Starts at a value that is not success, so the 0 checked below can only come from add.
    std::uint32_t added = 1;
    registrar.start([&] { added = list.add(&b, 1); });
    // Waits until the registrar is really queued at the lock. Without this, done() could be false
    // merely because the thread had not got that far.
    wait_until([&] { return list.lock().diagnostics().waiting_writers == 1; });
    EXPECT_FALSE(registrar.done());

    release.set();
    walker.wait();
    registrar.wait();
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(journal, "A");
    // Drops the action, so the second walk neither signals nor waits on the events.
    a.inside = nullptr;
    EXPECT_EQ(walk(), "AB");
}

// Running out of memory

TEST_F(CallbackListTest, AddThatRunsOutOfMemoryLeavesTheListAsItWas) {
    ASSERT_EQ(list.add(&a, 1), 0u);
    int failing = 1;
    // Makes a later allocation fail in each round until add gets through. If rounds 1 and 2 throw,
    // round 3 succeeds and the loop ends with failing at 3.
    for (;; ++failing) {
        SCOPED_TRACE(failing);
        std::uint32_t result = 0;
        bool threw = false;
        {
            // Lives only in this inner block, so the allocations made by the expectations and the
            // walk below are not the ones that fail.
            const allocation_failure fail(failing);
            try {
                result = list.add(&b, 1);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        if (!threw) {
            EXPECT_EQ(result, 0u);
            break;
        }
        EXPECT_EQ(list.lock().diagnostics(), unlocked);
        // B must not be left half registered: the next round adds the same pair again and would be
        // refused as a duplicate.
        EXPECT_EQ(walk(), "A");
    }
    // Both the entry and the growth of the array were made to fail.
    EXPECT_GE(failing, 3);
    EXPECT_EQ(walk(), "AB");
}

// The templates

class app_interface : public dalo::observable<client_observer_app*, void> {
public:
    std::string walk(std::string& journal) {
        journal.clear();
        observers().notify(&client_observer::proxy_settings_changed);
        return journal;
    }
};

class app_level : public dalo::observable<client_observer_app*, app_interface> {
public:
    // Walks the list of this level. The inherited walk still goes to the list of app_interface, so
    // one object can show both.
    std::string walk_own(std::string& journal) {
        journal.clear();
        observers().notify(&client_observer::proxy_settings_changed);
        return journal;
    }
};

TEST_F(CallbackListTest, ObservableAnswersTrueExactlyWhenTheListSaysZero) {
    app_interface registry;
    dalo::iobservable<client_observer_app*>& view = registry;
    EXPECT_TRUE(view.add_observer(&a, 1));
    EXPECT_FALSE(view.add_observer(&a, 1));
    EXPECT_FALSE(view.add_observer(nullptr, 1));
    EXPECT_TRUE(view.add_observer(&b, 1));
    EXPECT_FALSE(view.rem_observer(&a, 2));
    EXPECT_TRUE(view.rem_observer(&a, 1));
    EXPECT_FALSE(view.rem_observer(&a, 1));
    EXPECT_EQ(registry.walk(journal), "B");

    // Called during a walk, so the list refuses as busy, and the template reports that as false
    // like any other refusal.
    a.inside = [&] { EXPECT_FALSE(view.add_observer(&c, 1)); };
    EXPECT_TRUE(view.add_observer(&a, 1));
    // A was removed and registered again, so it now comes after B.
    EXPECT_EQ(registry.walk(journal), "BA");
}

TEST_F(CallbackListTest, ObservableOverABaseKeepsItsOwnList) {
    app_level registry;
    dalo::iobservable<client_observer_app*>& view = registry;
    EXPECT_TRUE(view.add_observer(&a, 1));
    EXPECT_FALSE(view.add_observer(&a, 1));
    EXPECT_EQ(registry.walk_own(journal), "A");
    // Registrations through the view land in the outermost level; the base level's list stays
    // empty.
    EXPECT_EQ(registry.walk(journal), "");
    EXPECT_TRUE(view.rem_observer(&a, 1));
    EXPECT_EQ(registry.walk_own(journal), "");
}

} // namespace
