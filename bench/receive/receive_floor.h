#pragma once

// The floor of the receive path. For one proxy_type_changed notification to
// the core client with one observer, what must happen, each step done the
// cheapest way:
//   1. recognise: "module" and "method" read and compared (2 string reads),
//      then the property check of "type";
//   2. "type" read (1 integer read) and checked against the highest type;
//   3. 6 lines, each through a temporary reference (a compare-exchange up
//      and one down on a count) and one call of LogWrite through a pointer:
//      "Message received", the entry lines of the two scopes, the data line,
//      the two exit lines;
//   4. the 2 trace scopes: each reads the clock when it opens and when it
//      closes (4 timeGetTime) and copies its name into its two buffers, the
//      display name ("name()") and the plain name that its lines carry;
//   5. observer_lock, a critical section with the client's spin count,
//      around steps 2 and 6-7;
//   6. the observer list's read pair and the entry's read pair
//      (CSyncRWLock, as the list has them);
//   7. 1 observer call.
// It keeps the order of the library's lines and locks. The count and each
// lock have a cache line of their own: the count is moved by every thread
// outside the lock too, and the threads waiting for the lock read its word,
// so that neither takes a line from the holder that it does not have to.
//
// It lives in a file of its own for the same reason the library's receive
// path does: the message and the observer come from outside, so every read
// of the message and the observer's call go through their interfaces. Seen
// from the benchmark's own file, where both classes are final, the compiler
// would inline them and fold the name compares into constants, which no
// receiver of the bus's messages can do.

#include "infra/critical_section.h"
#include "infra/sync_rw_lock.h"
#include "korvex/korvex.h"

#include <proxy_korvex/client_observer.h>

#include "fennet/fennet_entry_points.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace bench_support {

class receive_floor {
public:
    receive_floor(proxy_korvex::client_observer_core& observer, logging::LogWrite_fn* write);

    void receive(korvex::message& message);

private:
    class scope;

    void line(std::int16_t step, std::uint32_t level, const wchar_t* function,
              const wchar_t* format, ...);

    proxy_korvex::client_observer_core& observer_;
    logging::LogWrite_fn* const write_;
    const HMODULE module_ = ::GetModuleHandleW(nullptr);
    // As the library's module-wide count stands while a client holds its
    // reference.
    alignas(64) std::atomic<std::int32_t> references_{1};
    // The spin count of the client's observer_lock (proxy_client.h).
    alignas(64) proxy_korvex::winapi::critical_section observer_lock_{4000};
    alignas(64) proxy_korvex::CSyncRWLock list_lock_;
    alignas(64) proxy_korvex::CSyncRWLock entry_lock_;
};

} // namespace bench_support
