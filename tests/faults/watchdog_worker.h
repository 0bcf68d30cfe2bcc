#pragma once

// A second thread that runs one piece of work at a time for the test's main
// thread, with a time limit. A lock left held by a failed operation shows
// up as work that never returns: the worker then ends the program with a
// message naming the work, instead of letting the suite hang.
//
// The work must not use gtest assertions (they are not thread-safe in this
// build of GoogleTest): it returns its complaints, and run() hands them back
// to the main thread.

#include "infra/win_handle.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
          done_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          thread_(::CreateThread(nullptr, 0, &watchdog_worker::main, this, 0, nullptr)) {}

    ~watchdog_worker() {
        stopping_ = true;
        ::SetEvent(go_.get());
        ::WaitForSingleObject(thread_.get(), INFINITE);
    }

    watchdog_worker(const watchdog_worker&) = delete;
    watchdog_worker& operator=(const watchdog_worker&) = delete;

    // Runs `work` on the worker and returns its complaints. Ends the program
    // when it has not returned after `limit_ms`.
    complaints run(const std::string& what, std::function<complaints()> work,
                   DWORD limit_ms = 10000) {
        work_ = std::move(work);
        result_.clear();
        ::SetEvent(go_.get());
        if (::WaitForSingleObject(done_.get(), limit_ms) != WAIT_OBJECT_0) {
            std::fprintf(stderr,
                         "watchdog: \"%s\" did not return within %lu ms: a lock was left held\n",
                         what.c_str(), static_cast<unsigned long>(limit_ms));
            std::fflush(stderr);
            std::_Exit(3);
        }
        return std::move(result_);
    }

private:
    static DWORD WINAPI main(void* self) {
        static_cast<watchdog_worker*>(self)->loop();
        return 0;
    }

    void loop() {
        for (;;) {
            ::WaitForSingleObject(go_.get(), INFINITE);
            if (stopping_)
                return;
            try {
                result_ = work_();
            } catch (const std::exception& e) {
                result_ = {std::string("exception: ") + e.what()};
            } catch (...) {
                result_ = {"an unknown exception"};
            }
            ::SetEvent(done_.get());
        }
    }

    winapi::unique_handle go_;
    winapi::unique_handle done_;
    winapi::unique_handle thread_;
    std::function<complaints()> work_;
    complaints result_;
    std::atomic<bool> stopping_{false};
};

} // namespace pk_test
