#pragma once

// The tests' watchdog: a hang must fail the test with a picture of what was
// stuck, not run into the suite's time-out with no output.
//
// The test calls progress() whenever something completes (an operation, a
// delivery). When nothing has progressed for the watchdog's patience, it
// fires: it prints the reason, runs the test's dump (if it has one) on a
// fresh thread, given 10 s in case the dump itself runs into the stuck lock,
// and ends the process with exit code 3. Where it looks:
//   - watching::in_background: a thread of its own looks every quarter
//     second, for tests that run many threads against each other, where any
//     of them, the main thread included, may be the one stuck;
//   - watching::while_waiting: only while a thread waits through wait() or
//     join(), for a test whose own thread is never the stuck one and may
//     take as long as it likes between two waits.
// wait() and join() look the same way in both: they fire when what they
// wait for neither happens nor makes progress.
//
// The patience is 30 s unless the test gives its own; PK_RELIABILITY_STALL_MS
// changes that default for a run by hand.
//
// Firing happens once; a second thread that would fire waits for the first
// to end the process.

#include "support/environment_number.h"
#include "support/win_event.h"
#include "support/worker.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace pk_test {

class watchdog {
public:
    using dump_function = std::function<void(std::FILE* out)>;
    enum class watching { in_background, while_waiting };

    // The patience of a watchdog that is given none.
    [[nodiscard]] static std::uint32_t default_patience_ms() {
        return environment_number("PK_RELIABILITY_STALL_MS", 30000);
    }

    // `what` names the test in the message; `dump` may be empty.
    watchdog(std::string what, dump_function dump,
             std::uint32_t patience_ms = default_patience_ms(),
             watching how = watching::in_background)
        : what_(std::move(what)), dump_(std::move(dump)), patience_ms_(patience_ms),
          last_change_(::GetTickCount64()) {
        if (how == watching::in_background)
            thread_ = std::make_unique<worker>([this] { watch(); });
    }

    ~watchdog() {
        ::SetEvent(stop_.handle);
        thread_.reset();
    }
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

    void progress() noexcept { progress_.fetch_add(1, std::memory_order_relaxed); }

    // Waits until `handle` is signalled; fires, saying that `what` did not
    // happen, when it is not while nothing progressed for the patience.
    void wait(HANDLE handle, const std::string& what) {
        for (;;) {
            if (::WaitForSingleObject(handle, poll_ms) == WAIT_OBJECT_0)
                return;
            if (stalled())
                fire(what);
        }
    }

    // Waits until `w` has ended, as wait() does.
    void join(const worker& w, const char* name) {
        wait(w.handle(), std::string(name) + " did not finish");
    }

    [[noreturn]] void fire(const std::string& reason) noexcept {
        if (fired_.exchange(true)) {
            // The first one is already dumping; it ends the process.
            ::WaitForSingleObject(::GetCurrentProcess(), INFINITE);
        }
        std::fprintf(stderr, "\nWATCHDOG (%s): %s; nothing progressed for %u ms.\n", what_.c_str(),
                     reason.c_str(), static_cast<unsigned>(patience_ms_));
        std::fflush(stderr);
        if (dump_)
            run_dump();
        std::fflush(stderr);
        ::ExitProcess(3);
    }

private:
    static constexpr DWORD poll_ms = 250;
    static constexpr DWORD dump_limit_ms = 10000;

    void run_dump() noexcept {
        const worker dumper([this] { dump_(stderr); });
        if (::WaitForSingleObject(dumper.handle(), dump_limit_ms) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "WATCHDOG: the dump itself got stuck.\n");
            std::fflush(stderr);
            ::ExitProcess(3);
        }
    }

    [[nodiscard]] bool stalled() {
        const std::uint64_t now = ::GetTickCount64();
        const std::uint64_t seen = progress_.load(std::memory_order_relaxed);
        if (seen != last_seen_.exchange(seen)) {
            last_change_.store(now);
            return false;
        }
        return now - last_change_.load() >= patience_ms_;
    }

    void watch() {
        while (::WaitForSingleObject(stop_.handle, poll_ms) == WAIT_TIMEOUT) {
            if (stalled())
                fire("no progress");
        }
    }

    std::string what_;
    dump_function dump_;
    std::uint32_t patience_ms_;
    win_event stop_;
    std::atomic<std::uint64_t> progress_{0};
    std::atomic<std::uint64_t> last_seen_{0};
    std::atomic<std::uint64_t> last_change_;
    std::atomic<bool> fired_{false};
    std::unique_ptr<worker> thread_; // last: starts once everything above exists
};

} // namespace pk_test
