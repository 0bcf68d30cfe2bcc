#pragma once

// Runs a fixture's tests once per way the bus may deliver: on a thread of
// its own, or inline on the thread that sent, posted or pushed. A real bus
// may call back on any thread, the caller's own included, so a test that
// does not need a second thread as the deliverer holds in both.
//
// Use:
//   class ThingsBy : public pk_test::in_each_delivery_mode<Things> {};
//   PK_INSTANTIATE_DELIVERY_MODES(ThingsBy);
//   TEST_P(ThingsBy, Holds) { ... }
//
// The mode is set at the end of the fixture's SetUp (host_fixture's reset
// turns it off), before the test body; the next SetUp's reset turns it off
// again.

#include <korvex_control.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pk_test {

enum class delivery { bus_thread, inline_on_caller };

inline void set_delivery(delivery mode) {
    korvex_control_set_inline_delivery(mode == delivery::inline_on_caller ? 1 : 0);
}

inline const char* name_of(delivery mode) {
    return mode == delivery::bus_thread ? "OnBusThread" : "InlineOnCaller";
}

inline std::string delivery_name(const ::testing::TestParamInfo<delivery>& info) {
    return name_of(info.param);
}

// Found by googletest through the argument's namespace: a failure names
// the mode rather than its bytes.
inline void PrintTo(delivery mode, std::ostream* out) {
    *out << name_of(mode);
}

template <typename Fixture>
class in_each_delivery_mode : public Fixture, public ::testing::WithParamInterface<delivery> {
protected:
    void SetUp() override {
        Fixture::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        set_delivery(this->GetParam());
    }
};

} // namespace pk_test

#define PK_INSTANTIATE_DELIVERY_MODES(suite)                                                       \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Delivery, suite,                                                                           \
        ::testing::Values(::pk_test::delivery::bus_thread, ::pk_test::delivery::inline_on_caller), \
        ::pk_test::delivery_name)
