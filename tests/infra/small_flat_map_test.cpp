/*
 * Checks a sorted map with two inline places: order and lookup after inserts and erases, an
 * unchanged map when growth runs out of memory, and reuse of storage once grown. The tests compare
 * what iteration yields with literal pairs, and arm a failure of the next allocation to see
 * whether an operation allocates.
 */
#include "infra/small_flat_map.h"

#include "support/allocation_hook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace {

using map_type = proxy_korvex::infra::small_flat_map<std::uint32_t, std::int32_t, 2>;
using pk_test::allocation_failure;
using pk_test::allocation_failure_pending;

std::vector<std::pair<std::uint32_t, std::int32_t>> contents(const map_type& map) {
    std::vector<std::pair<std::uint32_t, std::int32_t>> out;
    for (const auto& e : map)
        out.emplace_back(e.key, e.value);
    return out;
}

TEST(SmallFlatMap, KeepsEntriesSortedThroughInsertAndErase) {
    // Each value equals its key, so a pair in left also shows that the value moved along with its
    // key.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> inserted;
        std::vector<std::uint32_t> erased;
        std::vector<std::pair<std::uint32_t, std::int32_t>> left;
    };
    const Case cases[] = {
        {.name = "empty", .inserted = {}, .erased = {}, .left = {}},
        {.name = "reverse order",
         .inserted = {30, 20, 10},
         .erased = {},
         .left = {{10, 10}, {20, 20}, {30, 30}}},
        {.name = "middle insert",
         .inserted = {10, 30, 20},
         .erased = {},
         .left = {{10, 10}, {20, 20}, {30, 30}}},
        {.name = "erase first and last",
         .inserted = {10, 20, 30, 40},
         .erased = {10, 40},
         .left = {{20, 20}, {30, 30}}},
        {.name = "erase absent key", .inserted = {10}, .erased = {11}, .left = {{10, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map_type map;
        for (std::uint32_t key : c.inserted)
            map.insert(key, static_cast<std::int32_t>(key));
        for (std::uint32_t key : c.erased)
            map.erase(key);
        EXPECT_EQ(contents(map), c.left);
        for (const auto& [key, value] : c.left) {
            ASSERT_NE(map.find(key), nullptr);
            EXPECT_EQ(*map.find(key), value);
        }
        // No row leaves key 11 behind, and the last row has also tried to erase it while absent.
        EXPECT_EQ(map.find(11), nullptr);
    }
}

TEST(SmallFlatMap, FailedGrowthLeavesTheMapAsItWas) {
    map_type map;
    map.insert(1, 1);
    map.insert(2, 2);
    // The unary plus turns each lambda into a plain function pointer, giving both list elements
    // the one type the loop needs.
    for (const auto& grow :
         {+[](map_type& m) { m.insert(3, 3); }, +[](map_type& m) { m.reserve(10); }}) {
        // Armed anew in each pass, since a failure strikes only once.
        const allocation_failure fail(1);
        EXPECT_THROW(grow(map), std::bad_alloc);
    }
    EXPECT_EQ(contents(map), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{1, 1}, {2, 2}}));
    EXPECT_EQ(map.capacity(), map_type::inline_capacity);
}

TEST(SmallFlatMap, StorageOnceGrownIsReusedWithoutAllocating) {
    map_type map;
    for (std::uint32_t key = 1; key <= 5; ++key)
        map.insert(key, 1);
    for (std::uint32_t key = 1; key <= 5; ++key)
        EXPECT_TRUE(map.erase(key));
    EXPECT_TRUE(map.empty());
    const allocation_failure fail(1);
    for (std::uint32_t key = 5; key >= 1; --key)
        map.insert(key, 2);
    // Size 6 with the failure still pending means that the storage grown for five entries has room
    // for six.
    map.insert_within_capacity(9, 9);
    EXPECT_TRUE(allocation_failure_pending());
    EXPECT_EQ(map.size(), 6u);
}

} // namespace
