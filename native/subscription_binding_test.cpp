// The count of a subscription record (src/client/subscription_binding.h)
// between the threads that hold it for deliveries, one of which ends it, as
// an observer that tears its client down from inside a callback does: every
// holder reads the record after the others have taken their holds, and
// whichever lets go last unsubscribes and frees it. Nothing but the count
// orders the other holders' reads before that free; a count that drops the
// ordering is a race that ThreadSanitizer reports (the linux-tsan preset),
// and a free while a hold is still taken is a use after free that
// AddressSanitizer reports (linux-asan).

#include "client/subscription_binding.h"
#include "infra/library_frame.h"

#include "korvex/korvex.h"
#include "korvex_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

using proxy_korvex::subscription_binding;

constexpr std::size_t holder_count = 4;
constexpr int rounds = 200;

korvex::channel& records_channel() {
    auto* const bus = static_cast<korvex::bus*>(korvex_control_bus());
    korvex::channel* const channel = bus->api()->get_channel("records");
    EXPECT_NE(channel, nullptr);
    return *channel;
}

TEST(NativeSubscriptionBinding, LastHolderOfAnEndedRecordFreesItAfterEveryHoldersReads) {
    korvex_control_reset();
    korvex::channel& channel = records_channel();
    int owner = 0;
    std::atomic<int> wrong_owner{0};
    for (int round = 0; round < rounds; ++round) {
        auto* const record = new subscription_binding(channel, &owner, nullptr);
        record->subscription = channel.subscribe();
        ASSERT_NE(record->subscription, nullptr);
        // The holders meet once every hold is taken, and not again: from
        // there on only the record's count orders them.
        std::barrier all_held(static_cast<std::ptrdiff_t>(holder_count));
        std::vector<std::thread> holders;
        for (std::size_t i = 0; i < holder_count; ++i) {
            holders.emplace_back([&, i] {
                // As the client's callback takes them: the hold outlives the
                // delivery's frame, whose end runs what the end deferred.
                const subscription_binding::delivery_hold hold(*record);
                const proxy_korvex::infra::library_frame frame(
                    proxy_korvex::infra::library_frame::kind::delivery);
                all_held.arrive_and_wait();
                if (record->owner() != &owner)
                    wrong_owner.fetch_add(1);
                if (i == 0)
                    record->end();
            });
        }
        for (std::thread& holder : holders)
            holder.join();
    }
    EXPECT_EQ(wrong_owner.load(), 0);
    EXPECT_EQ(korvex_control_subscriber_count("records"), 0u);
    EXPECT_EQ(korvex_control_misuse_count(), 0u);
}

} // namespace
