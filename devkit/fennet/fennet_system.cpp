#include "fennet_system.h"

namespace fennet::system {

void exclusive_lock::lock() noexcept {
    ::AcquireSRWLockExclusive(&lock_);
}

void exclusive_lock::unlock() noexcept {
    ::ReleaseSRWLockExclusive(&lock_);
}

std::wstring environment(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), 32767);
    value.resize(length < 32767 ? length : 0);
    return value;
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

std::uint32_t current_thread_id() noexcept {
    return ::GetCurrentThreadId();
}

// The C runtime's own _vsnwprintf, not the C99 vswprintf of mingw's
// replacement stdio: only the runtime's keeps %s as a UTF-16 text and %S as
// an 8-bit one in a wide format.
int format_wide(wchar_t* buffer, std::size_t capacity, const wchar_t* format,
                va_list args) noexcept {
    return ::_vsnwprintf(buffer, capacity, format, args);
}

namespace {

void write_all(HANDLE handle, const std::string& bytes) noexcept {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace

void write_to_stderr(const std::string& bytes) noexcept {
    write_all(::GetStdHandle(STD_ERROR_HANDLE), bytes);
}

append_file::~append_file() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle_);
}

void append_file::append(const std::wstring& path, const std::string& bytes) noexcept {
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE)
        handle_ = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    write_all(handle_, bytes);
}

void signal_event(void* event) noexcept {
    ::SetEvent(event);
}

void wait_for_event(void* event) noexcept {
    ::WaitForSingleObject(event, INFINITE);
}

} // namespace fennet::system
