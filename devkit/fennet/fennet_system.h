#pragma once

// What the devkit logging library asks of the system: its lock, its
// settings from the environment, the formatting of a line, the thread that
// writes it, where it goes, and the events of the pause points.
//
// On Windows the library is fennet.dll. The native test build links it into
// its programs with a 16-bit wchar_t, as on Windows, which the C library's
// wide functions do not read: there the wide work is done here, unit by
// unit.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

namespace fennet::system {

// An exclusive lock that needs no set-up or tear-down, so that it is usable
// from the first call, even during the library's start-up.
class exclusive_lock {
public:
    constexpr exclusive_lock() noexcept = default;
    exclusive_lock(const exclusive_lock&) = delete;
    exclusive_lock& operator=(const exclusive_lock&) = delete;

    void lock() noexcept;
    void unlock() noexcept;

private:
#if defined(_WIN32)
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    std::mutex lock_;
#endif
};

// The environment variable `name`, empty when it is not set.
[[nodiscard]] std::wstring environment(const wchar_t* name);

[[nodiscard]] std::string to_utf8(const std::wstring& text);

[[nodiscard]] std::uint32_t current_thread_id() noexcept;

// Formats with the C runtime's wide printf convention (%s a UTF-16 text, %S
// an 8-bit one, %d an int) into `buffer` of `capacity` units: the length
// written, or a negative value when the text was cut (then there may be no
// terminator).
int format_wide(wchar_t* buffer, std::size_t capacity, const wchar_t* format,
                va_list args) noexcept;

void write_to_stderr(const std::string& bytes) noexcept;

// A file that lines are appended to, opened at its first line and kept open.
class append_file {
public:
    append_file() noexcept = default;
    ~append_file();
    append_file(const append_file&) = delete;
    append_file& operator=(const append_file&) = delete;

    void append(const std::wstring& path, const std::string& bytes) noexcept;

private:
    void* handle_ = nullptr;
};

// The events of a pause point, the test's own: on Windows event handles; in
// the native build a std::binary_semaphore each.
void signal_event(void* event) noexcept;
void wait_for_event(void* event) noexcept;

} // namespace fennet::system
