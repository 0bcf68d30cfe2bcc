#pragma once

// A manual-reset Win32 event, not signalled, closed with the scope: for
// tests that hold a thread at a pause point and let it go.

#include <windows.h>

namespace pk_test {

struct win_event {
    win_event() : handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~win_event() { ::CloseHandle(handle); }
    win_event(const win_event&) = delete;
    win_event& operator=(const win_event&) = delete;
    HANDLE handle;
};

} // namespace pk_test
