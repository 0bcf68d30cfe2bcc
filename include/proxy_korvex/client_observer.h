#pragma once

// Observers of proxy configuration changes, implemented by the host.
//
// They are called on a thread of the message bus, one notification at a
// time per client. While a callback runs, the client's registrations are
// locked: a callback must not call add_observer or rem_observer of the same
// client (both answer false), nor wait for a thread that does.
//
// A callback may make requests, post on the bus, and tear any plug-in down,
// however it is nested: in a delivery inside another delivery of the same
// client, or inside the library's own call into the bus (set_callback, send,
// post, which a bus may deliver from, so inside initialize_communication or
// a request). What holds around a tear-down:
//
// BEGIN tear-down guarantees
// A tear-down call is the last UnInit, the last DaloDestroyObject, or the
// core plug-in's last uninitialize_communication (the app plug-in keeps its
// subscription until its last UnInit). A call is made "from a callback" on
// a thread that is inside an observer's call, and "on a thread of the host"
// when the outermost call of that thread into the library is the host's
// own (also when the tear-down itself runs in a callback that the bus
// delivers inside that call).
//
// 1. Every fan-out finishes. A notification reaches each observer that was
//    registered when its fan-out started exactly once, in registration
//    order. The one exception: a tear-down call made from inside that
//    fan-out, on its thread (by an observer, or in a delivery or request
//    nested in one), stops it after the current observer, since once the
//    call has returned the host may free the plug-in's other observers. A
//    tear-down on any other thread lets a fan-out in progress finish.
// 2. Ended means ended. No notification of a subscription that a tear-down
//    ended reaches an observer unless its fan-out had already started, on
//    any thread, even after a new initialize_communication; the new
//    binding's subscription delivers normally.
// 3. The host's call waits. When a tear-down call made on a thread of the
//    host has returned, no observer of a subscription that it ended is
//    running on any thread. The last UnInit and the last DaloDestroyObject
//    also wait for every callback of that plug-in still running on another
//    thread, one of a subscription ended earlier from a callback included.
//    They wait after the library has let go of its locks: those callbacks
//    may meanwhile call Init, UnInit, initialize_communication,
//    uninitialize_communication or DaloDestroyObject of the same plug-in.
// 4. A callback's call does not wait. A tear-down call made from a callback
//    returns at once; unsubscribing and freeing the client happen when that
//    thread leaves the library. The callback may go on with Init,
//    initialize_communication, requests and UnInit of the same plug-in.
// 5. Requests of a finishing fan-out. An observer that a fan-out calls
//    after a thread of the host has released the plug-in's channel (by 1)
//    gets 6 from that plug-in's requests ("Invalid channel"); nothing reads
//    the released binding.
// 6. The DLL stays mapped while any thread is inside it. After tear-downs
//    made wholly on threads of the host, the last DaloDestroyObject leaves
//    the DLL to unload at the host's FreeLibrary. Once a plug-in has been
//    torn down from a callback, the DLL stays loaded for the rest of the
//    process, whatever the host does: the bus's threads return through its
//    code after the host may have been told that everything is gone.
// 7. Nothing is left. Every message reference is given back on every path;
//    the logging library is let go once, after the last plug-in and client.
// 8. The one deadlock. Each client holds its observer lock across a whole
//    fan-out. With a bus that delivers on the calling thread (from inside
//    send or post), a request made by an observer can run the other
//    plug-in's fan-out on that thread; when observers of both plug-ins make
//    requests, each may wait for the other's fan-out for ever. Requests from
//    the observers of one plug-in only are safe, and so are all requests
//    with a bus that never delivers on the calling thread. Otherwise hand
//    the request to a thread of the host and return (the devkit's sample
//    host shows how). For the same reason a callback must not wait for
//    another thread that is inside the same plug-in, in a call or in a
//    callback: that thread may be waiting for this one.
// END tear-down guarantees
//
// FreeLibrary of the DLL comes only after the last DaloDestroyObject of both
// plug-ins, and never from inside a callback.

#include <proxy_korvex/cxx_standard.h>

#include <proxy_korvex/proxy_set.h>

#include <cstdint>

namespace proxy_korvex {

class client_observer {
public:
    virtual void proxy_settings_changed() = 0;
    // type: 0, 1 or 2.
    virtual void proxy_type_changed(std::int32_t type) = 0;
    // state: 0 or 1.
    virtual void proxy_usage_state_changed(std::int32_t state) = 0;
    // `set` lives only for the duration of the call; copy what you keep.
    virtual void proxy_changed(std::int32_t type, const proxy_set* set) = 0;

protected:
    ~client_observer() = default;
};

// Observers of the application plug-in and of the core plug-in: the same
// operations, kept apart as types so that one cannot be registered with the
// other plug-in by mistake.
class client_observer_app : public client_observer {
protected:
    ~client_observer_app() = default;
};

class client_observer_core : public client_observer {
protected:
    ~client_observer_core() = default;
};

} // namespace proxy_korvex
