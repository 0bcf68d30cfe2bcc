#pragma once

// module_reference: the library's own reference on its module, held while
// any plug-in object exists.
//
// Why: a bus thread returns into the library's code after an observer, and
// a host may call FreeLibrary as soon as its last DaloDestroyObject has
// returned. With this reference the image stays mapped until no thread can
// still be inside it:
// - every plug-in object is one holder (acquire before it is made, release
//   once it is gone);
// - a tear-down made wholly from threads of the host waits for every
//   delivery of the clients it ends (proxy_client.h), so when the last
//   holder goes on such a thread no bus thread is left inside, the
//   reference is given back and the host's FreeLibrary unloads the DLL;
// - a tear-down made from inside a callback pins (pin()): that bus thread,
//   and others of the subscription it ended, go on running the library's
//   code after the host may have been told that everything is gone, so the
//   reference is kept for the rest of the process.
//
// The loader lock is taken only outside every lock of the library:
// acquire() calls the loader only when nothing held the module, and then no
// plug-in object exists whose locks this thread could hold (a callback or
// a host object's call runs inside a plug-in, which holds the module);
// release() gives the reference back only on a thread that is in no
// library_frame, which is a host's thread between its call's last lock and
// its return. Anywhere else the reference is kept, as a pin: the library's
// code is still on that thread's stack, and the host may not hold the DLL
// any more.

namespace proxy_korvex::infra {

class module_reference {
public:
    module_reference() = delete;

    // One more holder.
    static void acquire() noexcept;
    // One holder less; the last gives the reference back where that is safe
    // (above).
    static void release() noexcept;
    // Keeps the module loaded for the rest of the process. Takes no lock.
    static void pin() noexcept;
};

} // namespace proxy_korvex::infra
