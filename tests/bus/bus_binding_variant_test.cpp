// Built once per broken devkit bus and placed beside it, so that the bus the
// binding finds is that variant: each gives null, and the bus's call counts
// show the walk stopped exactly at the broken link.

#include "bus/bus_binding.h"

#include <korvex_control.h>
#include <support/loaded_library.h>

#include <gtest/gtest.h>

namespace {

using pk_test::loaded_library;

struct expected_walk {
    bool exported;
    std::uint64_t entry_calls;
    std::uint64_t component_calls;
    std::uint64_t bus_lookups;
};

#if defined(PK_KORVEX_VARIANT_noexport)
constexpr expected_walk walk{false, 0, 0, 0};
#elif defined(PK_KORVEX_VARIANT_nullentry)
constexpr expected_walk walk{true, 1, 0, 0};
#elif defined(PK_KORVEX_VARIANT_nullcomponent)
constexpr expected_walk walk{true, 1, 1, 0};
#elif defined(PK_KORVEX_VARIANT_nobus)
constexpr expected_walk walk{true, 1, 1, 1};
#else
#error "build with the variant this program checks"
#endif

TEST(BusBindingVariant, GivesNullAndStopsAtTheBrokenLink) {
    loaded_library own(pk_test::program_folder() / "korvex.dll");
    auto* calls = own.get<decltype(korvex_control_calls)>("korvex_control_calls");
    own.get<decltype(korvex_control_reset)>("korvex_control_reset")();
    EXPECT_EQ(::GetProcAddress(own.handle(), "DaloGetInterface") != nullptr, walk.exported);

    EXPECT_EQ(korvex::get_bus(), nullptr);
    EXPECT_EQ(calls(korvex_call_dalo_get_interface), walk.entry_calls);
    EXPECT_EQ(calls(korvex_call_get_component), walk.component_calls);
    EXPECT_EQ(calls(korvex_call_component_get_interface), walk.bus_lookups);
}

} // namespace
