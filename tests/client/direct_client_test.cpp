// A client that its own code makes and deletes directly, not through a
// plug-in (a benchmark, a tool built on the library's core): deleting it
// while it is subscribed ends the subscription before any of its locks goes,
// also when the subscription no longer names its channel. Left running, the
// subscription would deliver into freed memory.

#include "client/proxy_client.h"

#include "support/bus_messages.h"
#include "support/recording_observer.h"

#include <proxy_korvex/result_codes.h>

#include <fennet_control.h>
#include <korvex_control.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace proxy_korvex;

template <typename Client, typename Observer>
void deleting_a_subscribed_client_ends_its_subscription(bool channel_forgotten) {
    korvex_control_reset();
    fennet_reset();
    Observer observer;
    auto client = std::make_unique<Client>();
    ASSERT_EQ(client->initialize_communication("proxy"), error_success);
    ASSERT_TRUE(client->add_observer(&observer, 1));
    pk_test::push_notification("proxy_settings_changed");
    ASSERT_EQ(observer.count(), 1u);
    if (channel_forgotten) {
        const korvex_fault forgotten{korvex_step_subscription_channel_null, 0, nullptr, 0, 0, 1};
        korvex_control_add_fault(&forgotten);
    }

    client.reset();
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u)
        << "the subscription outlived its client";
    pk_test::push_notification("proxy_settings_changed");
    EXPECT_EQ(observer.count(), 1u);
    EXPECT_EQ(korvex_control_live_references(), 0);
    EXPECT_EQ(korvex_control_misuse_count(), 0u);
}

TEST(DirectClient, DeletedWhileSubscribedEndsItsSubscription) {
    for (bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "the subscription no longer names its channel" : "as made");
        deleting_a_subscribed_client_ends_its_subscription<client_app, pk_test::app_observer>(
            forgotten);
        deleting_a_subscribed_client_ends_its_subscription<client_core, pk_test::core_observer>(
            forgotten);
    }
}

} // namespace
