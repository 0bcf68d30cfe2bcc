#pragma once

// A Win32 thread running one function, for tests that start many threads and
// must be able to wait for them with a time-out (std::thread::join cannot).
// What the function throws is kept as text for the test to report; nothing
// escapes the thread.

#include <windows.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace pk_test {

class worker {
public:
    explicit worker(std::function<void()> body) : body_(std::move(body)) {
        handle_ = ::CreateThread(nullptr, 0, &worker::run, this, 0, nullptr);
        if (handle_ == nullptr)
            throw std::runtime_error("CreateThread failed");
    }
    // A worker still running is waited for: its function refers to the
    // test's state.
    ~worker() {
        ::WaitForSingleObject(handle_, INFINITE);
        ::CloseHandle(handle_);
    }
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    [[nodiscard]] HANDLE handle() const noexcept { return handle_; }
    // After the thread has ended: what its function threw, or empty.
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

private:
    static DWORD WINAPI run(void* context) {
        auto* self = static_cast<worker*>(context);
        try {
            self->body_();
        } catch (const std::exception& e) {
            self->error_ = e.what();
        } catch (...) {
            self->error_ = "an exception that is not a std::exception";
        }
        return 0;
    }

    std::function<void()> body_;
    std::string error_;
    HANDLE handle_ = nullptr;
};

} // namespace pk_test
