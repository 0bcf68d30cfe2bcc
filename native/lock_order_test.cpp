// ThreadSanitizer's lock-order check sees CSyncRWLock, which it could not
// without the lock's annotations (infra/lock_annotations.h): two threads
// that take two of these locks in opposite orders, one after the other so
// that nothing deadlocks, are reported as a potential deadlock. The test is
// run in the ThreadSanitizer tree alone and passes only on that report, so
// it fails when the annotations are compiled away or skip a hold.

#include "infra/sync_rw_lock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using proxy_korvex::CSyncRWLock;
using proxy_korvex::infra::read_guard;
using proxy_korvex::infra::write_guard;

TEST(LockOrder, OppositeOrdersOfTwoLocksAreReported) {
    CSyncRWLock first;
    CSyncRWLock second;
    // Shared holds are ordered as exclusive ones are.
    std::thread([&] {
        const write_guard outer(first);
        const read_guard then(second);
    }).join();
    std::thread([&] {
        const read_guard outer(second);
        const write_guard then(first);
    }).join();
    ADD_FAILURE() << "no lock-order report: the sanitizer does not see the lock";
}

} // namespace
