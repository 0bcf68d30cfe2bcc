// The factory chain with a probe plug-in whose construction and deletion are
// counted, so that sharing, counting and the chain's order are visible.

#include "plugin/dalo_factory.h"
#include "plugin/service_plugin_base.h"

#include <proxy_korvex/result_codes.h>

#include <gtest/gtest.h>

#include <new>
#include <thread>

namespace {

using proxy_korvex::iid_base_a;
using proxy_korvex::iid_base_b;
using proxy_korvex::iid_iclient_app;

// The factory makes and deletes the probe itself, so the counters are static: a test can read them
// without holding an object. Both factories of the fixture share them, so a count sums over the
// names.
struct probe_plugin : dalo::framework::servplugin<1> {
    static inline int constructed = 0;
    static inline int destroyed = 0;
    static inline bool fail_construction = false;

    probe_plugin() {
        // Throwing before the increment keeps a failed attempt out of `constructed`. No destructor
        // runs for an object whose constructor threw, so `destroyed` stays in step.
        if (fail_construction)
            throw std::bad_alloc();
        ++constructed;
    }
    ~probe_plugin() override { ++destroyed; }
};

class DaloFactory : public ::testing::Test {
protected:
    // The statics outlive the fixture; without this reset a test would start with the counts of
    // the tests run before it.
    void SetUp() override {
        probe_plugin::constructed = 0;
        probe_plugin::destroyed = 0;
        probe_plugin::fail_construction = false;
    }

    // Requests enter at the head of the chain, not at a particular factory, so asking for "first"
    // also tests the step past `second`.
    std::uint32_t create(const wchar_t* name, const GUID& iid, void** out) {
        return dalo::factory_chain_head->CreateObject(name, &iid, out);
    }
    void destroy(const wchar_t* name, void* object) {
        dalo::factory_chain_head->DestroyObject(name, object);
    }

    // Linked in this order: "first" is asked last.
    dalo::daloFactory<probe_plugin> first{L"first", L""};
    // Members are constructed in declaration order, which makes this one the head whenever a test
    // body starts.
    dalo::daloFactory<probe_plugin> second{L"second", L"second-alias"};
};

TEST_F(DaloFactory, LastRegisteredIsAskedFirstAndUnlinkingRestoresTheChain) {
    EXPECT_EQ(dalo::factory_chain_head, &second);
    {
        // The inner scope ends this factory's life before the last check, so its destructor has to
        // put `second` back as head.
        dalo::daloFactory<probe_plugin> third{L"third", L""};
        EXPECT_EQ(dalo::factory_chain_head, &third);
    }
    EXPECT_EQ(dalo::factory_chain_head, &second);
}

TEST_F(DaloFactory, UnlinkingAFactoryInTheMiddleKeepsTheOthersReachable) {
    void* object = nullptr;
    {
        // On the heap, because locals die in reverse order: as a plain local this factory could go
        // only after `top`, and would then be the head rather than a middle link.
        auto* middle = new dalo::daloFactory<probe_plugin>(L"middle", L"");
        dalo::daloFactory<probe_plugin> top{L"top", L""};
        delete middle;
        // "second" lies below the removed link, so success means the walk from `top` gets across
        // the gap.
        EXPECT_EQ(create(L"second", iid_base_a, &object), proxy_korvex::error_success);
        destroy(L"second", object);
        EXPECT_EQ(create(L"middle", iid_base_a, &object), proxy_korvex::error_not_found);
    }
    EXPECT_EQ(dalo::factory_chain_head, &second);
}

TEST_F(DaloFactory, ResultCodes) {
    struct Case {
        const char* what;
        const wchar_t* name;
        const GUID* iid;
        std::uint32_t result;
    };
    const GUID zero{};
    const Case cases[] = {
        {.what = "null name",
         .name = nullptr,
         .iid = &iid_base_a,
         .result = proxy_korvex::error_invalid_data},
        {.what = "own interface id",
         .name = L"first",
         .iid = &iid_iclient_app,
         .result = proxy_korvex::error_invalid_data},
        {.what = "all-zero id",
         .name = L"first",
         .iid = &zero,
         .result = proxy_korvex::error_invalid_data},
        {.what = "unknown name",
         .name = L"third",
         .iid = &iid_base_a,
         .result = proxy_korvex::error_not_found},
        {.what = "name in another case",
         .name = L"First",
         .iid = &iid_base_a,
         .result = proxy_korvex::error_not_found},
        {.what = "name with one character more",
         .name = L"firstx",
         .iid = &iid_base_a,
         .result = proxy_korvex::error_not_found},
        {.what = "empty name",
         .name = L"",
         .iid = &iid_base_a,
         .result = proxy_korvex::error_not_found},
    };
    for (const Case& c : cases) {
        // `out` starts out non-null, so finding null afterwards proves that the refused call wrote
        // it. A null start would hide a call that leaves it alone.
        int marker = 0;
        void* out = &marker;
        EXPECT_EQ(dalo::factory_chain_head->CreateObject(c.name, c.iid, &out), c.result) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    EXPECT_EQ(probe_plugin::constructed, 0);
}

TEST_F(DaloFactory, NullOutIsRefusedBeforeAnythingElse) {
    // Name and interface id are both good here, so the refusal can only come from the null `out`.
    EXPECT_EQ(create(L"first", iid_base_a, nullptr), proxy_korvex::error_invalid_data);
    EXPECT_EQ(probe_plugin::constructed, 0);
}

// Three creates bring the count for "first" to 3 with one construction, whichever base id is asked
// for. The destroys take it to 2, 1 and 0, and only the last deletes.
TEST_F(DaloFactory, CreatesShareOneObjectPerNameAndTheLastDestroyDeletesIt) {
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    ASSERT_EQ(create(L"first", iid_base_a, &a), proxy_korvex::error_success);
    ASSERT_EQ(create(L"first", iid_base_a, &b), proxy_korvex::error_success);
    ASSERT_EQ(create(L"first", iid_base_b, &c), proxy_korvex::error_success);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(probe_plugin::constructed, 1);

    destroy(L"first", a);
    destroy(L"first", a);
    EXPECT_EQ(probe_plugin::destroyed, 0);
    destroy(L"first", a);
    EXPECT_EQ(probe_plugin::destroyed, 1);
}

TEST_F(DaloFactory, AliasReachesTheSameObjectAsTheName) {
    void* by_name = nullptr;
    void* by_alias = nullptr;
    ASSERT_EQ(create(L"second", iid_base_a, &by_name), proxy_korvex::error_success);
    ASSERT_EQ(create(L"second-alias", iid_base_a, &by_alias), proxy_korvex::error_success);
    EXPECT_EQ(by_name, by_alias);
    // Name and alias share one count of 2. Were there one count for each, this call would already
    // delete the object.
    destroy(L"second-alias", by_name);
    destroy(L"second", by_name);
    EXPECT_EQ(probe_plugin::destroyed, 1);
}

TEST_F(DaloFactory, NamesHaveSeparateObjectsAndCounts) {
    void* one = nullptr;
    void* two = nullptr;
    ASSERT_EQ(create(L"first", iid_base_a, &one), proxy_korvex::error_success);
    ASSERT_EQ(create(L"second", iid_base_a, &two), proxy_korvex::error_success);
    EXPECT_NE(one, two);
    destroy(L"second", two);
    EXPECT_EQ(probe_plugin::destroyed, 1);
    // `second` is the head but has no live object any more, so the question must pass it and reach
    // the object of `first`.
    EXPECT_EQ(dalo::factory_chain_head->FindObject(&iid_base_a), one);
    destroy(L"first", one);
    EXPECT_EQ(probe_plugin::destroyed, 2);
}

TEST_F(DaloFactory, DestroyIgnoresNullObjectsUnknownNamesAndZeroCounts) {
    int unrelated = 0;
    destroy(L"first", &unrelated); // count already 0: nothing to give back
    void* object = nullptr;
    ASSERT_EQ(create(L"first", iid_base_a, &object), proxy_korvex::error_success);
    // None of these three calls may touch the count of 1 for "first": a null object, a name nobody
    // has, and no name.
    destroy(L"first", nullptr);
    destroy(L"third", object);
    destroy(nullptr, object);
    EXPECT_EQ(probe_plugin::destroyed, 0);
    // Any non-null pointer counts: the object is found by the name alone.
    destroy(L"first", &unrelated);
    EXPECT_EQ(probe_plugin::destroyed, 1);
    // The earlier unmatched destroy did not leave the count below 0.
    ASSERT_EQ(create(L"first", iid_base_a, &object), proxy_korvex::error_success);
    // The count went back to 0 in between, so this create builds a second probe instead of handing
    // out the deleted one.
    EXPECT_EQ(probe_plugin::constructed, 2);
    destroy(L"first", object);
}

TEST_F(DaloFactory, FailedConstructionGives14AndLeavesTheFactoryUsable) {
    probe_plugin::fail_construction = true;
    int marker = 0;
    void* out = &marker;
    EXPECT_EQ(create(L"first", iid_base_a, &out), proxy_korvex::error_outofmemory);
    EXPECT_EQ(out, nullptr);

    // Another thread gets in: the factory's lock was left.
    probe_plugin::fail_construction = false;
    // Starting at 1 makes the 0 below the thread's own answer. A lock still held would keep the
    // thread waiting and `join` would not return; a retry on this same thread could miss that if
    // the lock were recursive.
    std::uint32_t result = 1;
    std::thread([&] { result = create(L"first", iid_base_a, &out); }).join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(probe_plugin::constructed, 1);
    destroy(L"first", out);
    EXPECT_EQ(probe_plugin::destroyed, 1);
}

TEST_F(DaloFactory, FindObjectAsksLiveObjectsOnly) {
    EXPECT_EQ(dalo::factory_chain_head->FindObject(&iid_base_a), nullptr);
    void* object = nullptr;
    ASSERT_EQ(create(L"first", iid_base_b, &object), proxy_korvex::error_success);
    // Created under one base id and found under the other: the live object is asked, not the id it
    // was created with.
    EXPECT_EQ(dalo::factory_chain_head->FindObject(&iid_base_a), object);
    EXPECT_EQ(dalo::factory_chain_head->FindObject(&iid_iclient_app), nullptr);
    destroy(L"first", object);
    EXPECT_EQ(dalo::factory_chain_head->FindObject(&iid_base_a), nullptr);
}

} // namespace
