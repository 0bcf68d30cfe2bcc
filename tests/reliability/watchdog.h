#pragma once

// A watchdog for tests that run many threads against each other: a hang
// must fail the test with a picture of what was stuck, not run into the
// suite's time-out with no output.
//
// The test calls progress() whenever something completes (an operation, a
// delivery). A thread of the watchdog's own looks every quarter second; when
// nothing has progressed for stall_ms (30 s, or PK_RELIABILITY_STALL_MS), it
// prints the reason, runs the test's dump on a fresh thread (given 10 s, in
// case the dump itself runs into the stuck lock) and ends the process with
// exit code 3. join() waits for a worker the same way, with time-outs, and
// fires when the worker neither ends nor makes progress.
//
// Firing happens once; a second thread that would fire waits for the first
// to end the process.

#include "scale.h"
#include "worker.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace pk_test {

class watchdog {
public:
    using dump_function = std::function<void(std::FILE* out)>;

    watchdog(std::string what, dump_function dump)
        : what_(std::move(what)), dump_(std::move(dump)),
          stall_ms_(environment_number(L"PK_RELIABILITY_STALL_MS", 30000)),
          stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), last_change_(::GetTickCount64()),
          thread_([this] { watch(); }) {}

    ~watchdog() {
        ::SetEvent(stop_);
        ::WaitForSingleObject(thread_.handle(), INFINITE);
        ::CloseHandle(stop_);
    }
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

    void progress() noexcept { progress_.fetch_add(1, std::memory_order_relaxed); }

    // Waits until `w` has ended; fires when it has not while nothing
    // progressed for stall_ms.
    void join(const worker& w, const char* name) {
        for (;;) {
            if (::WaitForSingleObject(w.handle(), poll_ms) == WAIT_OBJECT_0)
                return;
            if (stalled())
                fire(std::string(name) + " did not finish");
        }
    }

    [[noreturn]] void fire(const std::string& reason) noexcept {
        if (fired_.exchange(true)) {
            // The first one is already dumping; it ends the process.
            ::WaitForSingleObject(::GetCurrentProcess(), INFINITE);
        }
        std::fprintf(stderr, "\nWATCHDOG (%s): %s; nothing progressed for %u ms.\n", what_.c_str(),
                     reason.c_str(), static_cast<unsigned>(stall_ms_));
        std::fflush(stderr);
        {
            worker dumper([this] { dump_(stderr); });
            if (::WaitForSingleObject(dumper.handle(), dump_limit_ms) != WAIT_OBJECT_0) {
                std::fprintf(stderr, "WATCHDOG: the dump itself got stuck.\n");
                std::fflush(stderr);
                ::ExitProcess(3);
            }
        }
        std::fflush(stderr);
        ::ExitProcess(3);
    }

private:
    static constexpr DWORD poll_ms = 250;
    static constexpr DWORD dump_limit_ms = 10000;

    [[nodiscard]] bool stalled() {
        const std::uint64_t now = ::GetTickCount64();
        const std::uint64_t seen = progress_.load(std::memory_order_relaxed);
        if (seen != last_seen_.exchange(seen)) {
            last_change_.store(now);
            return false;
        }
        return now - last_change_.load() >= stall_ms_;
    }

    void watch() {
        while (::WaitForSingleObject(stop_, poll_ms) == WAIT_TIMEOUT) {
            if (stalled())
                fire("no progress");
        }
    }

    std::string what_;
    dump_function dump_;
    std::uint32_t stall_ms_;
    HANDLE stop_;
    std::atomic<std::uint64_t> progress_{0};
    std::atomic<std::uint64_t> last_seen_{0};
    std::atomic<std::uint64_t> last_change_;
    std::atomic<bool> fired_{false};
    worker thread_; // last: starts once everything above exists
};

} // namespace pk_test
