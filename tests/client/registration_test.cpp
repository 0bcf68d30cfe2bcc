// Registration on both clients through the plug-ins' views: every way
// add_observer and rem_observer answer false, and that a refused call leaves
// the registrations as they were, as the next notification shows.

#include "support/bus_messages.h"
#include "support/host_fixture.h"
#include "support/recording_observer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace proxy_korvex;

// One call on a client: which observer (0 and 1 the two test observers, -1
// a null observer), which cookie, and what it must answer.
struct call {
    enum kind { add, rem } op;
    int observer;
    std::uintptr_t cookie;
    bool answer;
};

// Every case starts with observer 0 registered under cookie 1.
struct script {
    const char* name;
    std::vector<call> calls;
    // How often one notification then reaches observers 0 and 1.
    std::size_t reached[2];
};

const script refusals[] = {
    {"a null observer is not added",
     {{.op = call::add, .observer = -1, .cookie = 1, .answer = false}},
     {1, 0}},
    {"the same pair twice is added once",
     {{.op = call::add, .observer = 0, .cookie = 1, .answer = false}},
     {1, 0}},
    {"the same observer with another cookie is another pair",
     {{.op = call::add, .observer = 0, .cookie = 2, .answer = true},
      {.op = call::rem, .observer = 0, .cookie = 2, .answer = true}},
     {1, 0}},
    {"a null observer is never registered",
     {{.op = call::rem, .observer = -1, .cookie = 1, .answer = false}},
     {1, 0}},
    {"another cookie removes nothing",
     {{.op = call::rem, .observer = 0, .cookie = 2, .answer = false}},
     {1, 0}},
    {"an observer never added removes nothing",
     {{.op = call::rem, .observer = 1, .cookie = 1, .answer = false}},
     {1, 0}},
    {"a pair already removed is not removed again",
     {{.op = call::rem, .observer = 0, .cookie = 1, .answer = true},
      {.op = call::rem, .observer = 0, .cookie = 1, .answer = false}},
     {0, 0}},
    {"a refusal in between changes nothing",
     {{.op = call::add, .observer = 1, .cookie = 5, .answer = true},
      {.op = call::add, .observer = 1, .cookie = 5, .answer = false},
      {.op = call::rem, .observer = 1, .cookie = 6, .answer = false}},
     {1, 1}},
};

class Registration : public pk_test::host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        bind_both();
    }

    // Runs `s` on one client. With `inside` the calls are made by observer
    // 0 from its own callback, on the bus's thread, where every one of them
    // must be refused and nothing may change.
    template <typename View, typename Observer>
    void check(View* view, const script& s, bool inside) {
        SCOPED_TRACE(s.name);
        Observer observers[2];
        const auto pointer = [&](int index) -> Observer* {
            return index < 0 ? nullptr : &observers[index];
        };
        const auto perform = [&](const call& c) {
            return c.op == call::add ? view->add_observer(pointer(c.observer), c.cookie)
                                     : view->rem_observer(pointer(c.observer), c.cookie);
        };
        ASSERT_TRUE(view->add_observer(&observers[0], 1));

        if (inside) {
            std::vector<bool> answers;
            observers[0].on_call = [&](const pk_test::observed&) {
                for (const call& c : s.calls)
                    answers.push_back(perform(c));
            };
            pk_test::push_notification("proxy_settings_changed");
            observers[0].on_call = nullptr;
            EXPECT_EQ(answers, std::vector<bool>(s.calls.size(), false));
        } else {
            for (const call& c : s.calls)
                EXPECT_EQ(perform(c), c.answer)
                    << (c.op == call::add ? "add " : "rem ") << c.observer << ", " << c.cookie;
        }

        const std::size_t before[2] = {observers[0].count(), observers[1].count()};
        pk_test::push_notification("proxy_settings_changed");
        const std::size_t reached0 = inside ? 1 : s.reached[0];
        const std::size_t reached1 = inside ? 0 : s.reached[1];
        EXPECT_EQ(observers[0].count() - before[0], reached0);
        EXPECT_EQ(observers[1].count() - before[1], reached1);

        // Leave the client empty for the next case.
        for (std::uintptr_t cookie : {1u, 2u, 5u})
            for (Observer& o : observers)
                view->rem_observer(&o, cookie);
        const std::size_t after[2] = {observers[0].count(), observers[1].count()};
        pk_test::push_notification("proxy_settings_changed");
        ASSERT_EQ(observers[0].count(), after[0]) << "a registration was left behind";
        ASSERT_EQ(observers[1].count(), after[1]) << "a registration was left behind";
    }

    template <typename View, typename Observer>
    void check_all(View* view, bool inside) {
        for (const script& s : refusals)
            check<View, Observer>(view, s, inside);
    }
};

TEST_F(Registration, RefusedCallsAnswerFalseAndChangeNothing) {
    {
        SCOPED_TRACE("app");
        check_all<iclient_app, pk_test::app_observer>(app, false);
    }
    {
        SCOPED_TRACE("core");
        check_all<iclient_core, pk_test::core_observer>(core, false);
    }
}

TEST_F(Registration, FromInsideItsOwnNotificationEveryChangeIsRefused) {
    {
        SCOPED_TRACE("app");
        check_all<iclient_app, pk_test::app_observer>(app, true);
    }
    {
        SCOPED_TRACE("core");
        check_all<iclient_core, pk_test::core_observer>(core, true);
    }
}

} // namespace
