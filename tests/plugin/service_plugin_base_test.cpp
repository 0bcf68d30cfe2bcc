// The defaults of the service plug-in base: interface lookup and the host
// binding of Init and UnInit.

#include "plugin/service_plugin_base.h"

#include "support/fake_host.h"

#include <proxy_korvex/result_codes.h>

#include <gtest/gtest.h>

namespace {

using proxy_korvex::iid_base_a;
using proxy_korvex::iid_base_b;

// Exposes the binding for the checks.
struct plugin : dalo::framework::servplugin<1> {
    // All three pointers must be null, so a binding that was only partly undone fails this check
    // as well.
    bool unbound() const { return !host && !host_object_a && !host_object_b; }
    // Compares addresses with the fake's own members, so the base has to hold exactly the objects
    // this host handed out.
    bool bound_to(pk_test::fake_host& h) const {
        return host == &h && host_object_a == h.object_a && host_object_b == h.object_b;
    }
};

TEST(ServPlugin, BaseIdentifiersGiveTheSameViewOthersNull) {
    plugin p;
    // The checks go through the interface pointer, since that is the view GetInterface has to hand
    // back.
    IServPlugin* view = &p;
    const GUID zero{};
    EXPECT_EQ(view->GetInterface(&iid_base_a), view);
    EXPECT_EQ(view->GetInterface(&iid_base_b), view);
    EXPECT_EQ(view->GetInterface(&zero), nullptr);
    // The base answers only for its base identifiers; the application client's interface is
    // refused here.
    EXPECT_EQ(view->GetInterface(&proxy_korvex::iid_iclient_app), nullptr);
    EXPECT_EQ(view->GetInterface(nullptr), nullptr);
    EXPECT_EQ(view->Reserved1(), proxy_korvex::error_success);
}

TEST(ServPlugin, InitBindsTheHostAndItsObjects) {
    plugin p;
    pk_test::fake_host host;
    EXPECT_EQ(p.Init(&host), proxy_korvex::error_success);
    EXPECT_TRUE(p.bound_to(host));
    // The host is declared after the plug-in and so is destroyed first; UnInit drops the pointers
    // while it still exists.
    p.UnInit();
    EXPECT_TRUE(p.unbound());
}

TEST(ServPlugin, NullHostSucceedsAndChangesNothing) {
    plugin p;
    EXPECT_EQ(p.Init(nullptr), proxy_korvex::error_success);
    EXPECT_TRUE(p.unbound());

    // The same call on a bound object: a null host is not a way to unbind, so the earlier binding
    // has to survive it.
    pk_test::fake_host host;
    ASSERT_EQ(p.Init(&host), proxy_korvex::error_success);
    EXPECT_EQ(p.Init(nullptr), proxy_korvex::error_success);
    EXPECT_TRUE(p.bound_to(host));
}

TEST(ServPlugin, MissingHostObjectsUndoTheBinding) {
    struct Case {
        const char* what;
        bool has_a;
        bool has_b;
        // Init asks for object B before object A. Without B it stops there and A is asked 0 times;
        // with B present and A missing, A is asked once.
        int expected_calls_a;
    };
    const Case cases[] = {
        {.what = "no object B: A is never asked",
         .has_a = true,
         .has_b = false,
         .expected_calls_a = 0},
        {.what = "no object A", .has_a = false, .has_b = true, .expected_calls_a = 1},
        {.what = "neither", .has_a = false, .has_b = false, .expected_calls_a = 0},
    };
    // Each case gets a new plug-in and host, so the call counts start afresh.
    for (const Case& c : cases) {
        plugin p;
        pk_test::fake_host host;
        if (!c.has_a)
            host.object_a = nullptr;
        if (!c.has_b)
            host.object_b = nullptr;
        EXPECT_EQ(p.Init(&host), proxy_korvex::error_invalid_parameter) << c.what;
        // In the case without object A, B was already obtained when Init failed, so this also
        // shows that B and the host pointer are cleared again.
        EXPECT_TRUE(p.unbound()) << c.what;
        EXPECT_EQ(host.calls_b, 1) << c.what;
        EXPECT_EQ(host.calls_a, c.expected_calls_a) << c.what;
    }
}

TEST(ServPlugin, UnInitOnAnUnboundObjectChangesNothing) {
    plugin p;
    p.UnInit();
    EXPECT_TRUE(p.unbound());
}

} // namespace
