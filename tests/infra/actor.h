#pragma once

// Choreography for lock tests: an actor is a thread that runs the calls it is
// handed, one at a time, so a test can place each step on a chosen thread and
// learn when the step has returned. Nothing here sleeps: waiting is done on
// condition variables, or by polling a diagnostic snapshot of the state under
// test until it shows what the step must have reached.

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace pk_test {

class actor {
public:
    actor() : thread_([this] { run(); }) {
        start([this] { id_ = ::GetCurrentThreadId(); });
        wait();
    }
    ~actor() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    actor(const actor&) = delete;
    actor& operator=(const actor&) = delete;

    // Hands the actor its next call; the actor must be idle.
    void start(std::function<void()> call) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            call_ = std::move(call);
            pending_ = true;
            done_ = false;
        }
        changed_.notify_all();
    }

    // Blocks until the last call has returned; rethrows what it threw.
    void wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return done_; });
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

    [[nodiscard]] bool done() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return done_;
    }

    // The Win32 identifier of the actor's thread.
    [[nodiscard]] std::uint32_t id() const noexcept { return id_; }

private:
    void run() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            changed_.wait(hold, [this] { return pending_ || quit_; });
            if (!pending_)
                return;
            auto call = std::exchange(call_, nullptr);
            pending_ = false;
            hold.unlock();
            std::exception_ptr error;
            try {
                call();
            } catch (...) {
                error = std::current_exception();
            }
            hold.lock();
            error_ = error;
            done_ = true;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> call_;
    std::exception_ptr error_;
    bool pending_ = false;
    bool done_ = true;
    bool quit_ = false;
    std::uint32_t id_ = 0;
    std::thread thread_; // last: starts once everything above exists
};

// A manual-reset Win32 event: one thread waits until another sets it.
// (std::latch is not used: its wait does not return on this toolchain.)
class event {
public:
    event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (handle_ == nullptr)
            throw std::runtime_error("CreateEventW failed");
    }
    ~event() { ::CloseHandle(handle_); }
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    void set() noexcept { ::SetEvent(handle_); }
    void wait() const noexcept { ::WaitForSingleObject(handle_, INFINITE); }

private:
    HANDLE handle_;
};

// Polls until `reached` is true. For states that another thread reaches
// inside the code under test, seen through its diagnostic snapshot; the
// test's time-out catches a state that never comes.
template <typename Predicate>
void wait_until(Predicate reached) {
    while (!reached())
        std::this_thread::yield();
}

} // namespace pk_test
