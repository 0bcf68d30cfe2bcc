#pragma once

// A second thread that runs one piece of work at a time for the test's main
// thread, with a time limit. A lock left held by a failed operation shows
// up as work that never returns: the watchdog (support/watchdog.h) then ends
// the program with a message naming the work, instead of letting the suite
// hang. It watches only while the main thread waits for the work, since
// the main thread itself is never the one stuck.
//
// The work must not use gtest assertions (they are not thread-safe in this
// build of GoogleTest): it returns its complaints, and run() hands them back
// to the main thread.

#include "support/watchdog.h"
#include "support/worker.h"

#include "infra/win_handle.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pk_test {

class watchdog_worker {
public:
    using complaints = std::vector<std::string>;

    watchdog_worker()
        : go_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          done_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), thread_([this] { loop(); }) {}

    // The thread ends before its events are closed (thread_ goes first).
    ~watchdog_worker() {
        stopping_ = true;
        ::SetEvent(go_.get());
    }

    watchdog_worker(const watchdog_worker&) = delete;
    watchdog_worker& operator=(const watchdog_worker&) = delete;

    // Runs `work` on the worker and returns its complaints. Ends the program
    // when it has not returned after `limit_ms`.
    complaints run(const std::string& what, std::function<complaints()> work,
                   DWORD limit_ms = 10000) {
        work_ = std::move(work);
        result_.clear();
        watchdog dog("\"" + what + "\"", {}, limit_ms, watchdog::watching::while_waiting);
        ::SetEvent(go_.get());
        dog.wait(done_.get(), "did not return: a lock was left held");
        return std::move(result_);
    }

private:
    void loop() {
        for (;;) {
            ::WaitForSingleObject(go_.get(), INFINITE);
            if (stopping_)
                return;
            result_ = run_work();
            ::SetEvent(done_.get());
        }
    }

    complaints run_work() {
        try {
            return work_();
        } catch (const std::exception& e) {
            return {std::string("exception: ") + e.what()};
        } catch (...) {
            return {"an unknown exception"};
        }
    }

    proxy_korvex::winapi::unique_handle go_;
    proxy_korvex::winapi::unique_handle done_;
    std::function<complaints()> work_;
    complaints result_;
    std::atomic<bool> stopping_{false};
    worker thread_; // last: starts once everything above exists
};

} // namespace pk_test
