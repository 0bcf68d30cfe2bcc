#pragma once

// The plug-ins' own interfaces, as a host sees them: ask the IServPlugin view
// that DaloCreateObject returned for iid_iclient_app or iid_iclient_core.
//
// Every operation returns a Win32 error code, 0 for success. Out-parameters
// are written only on success; a null out-pointer returns 87. Requests may
// run on several threads at once but must not overlap
// uninitialize_communication, UnInit or the plug-in's destruction.

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/iobservable.h>
#include <proxy_korvex/proxy_set.h>

#include <cstdint>

namespace proxy_korvex {

// Reads and changes the proxy configuration.
class iclient_app : public dalo::iobservable<client_observer_app*> {
public:
    // Binds to the proxy service's bus channel; counted, only the first call
    // binds. 0, 1201 (bound, but no notifications), 1242 (bound again while
    // an earlier subscription still delivers) or 1627 (no bus or channel).
    virtual std::uint32_t initialize_communication(const char* channel_name) = 0;
    // Always 0; the last matching call unbinds.
    virtual std::uint32_t uninitialize_communication() = 0;
    virtual std::uint32_t get_enabled_state(bool* enabled) = 0;
    virtual std::uint32_t set_enabled_state(bool enabled) = 0;
    virtual std::uint32_t get_proxy(std::int32_t type, proxy_set* out) = 0;
    virtual std::uint32_t set_proxy(const proxy_set* set) = 0;
    virtual std::uint32_t get_proxy_type(std::int32_t* type) = 0;
    virtual std::uint32_t set_proxy_type(std::int32_t type) = 0;

protected:
    ~iclient_app() = default;
};

// Reads the proxy configuration; changes nothing.
class iclient_core : public dalo::iobservable<client_observer_core*> {
public:
    virtual std::uint32_t initialize_communication(const char* channel_name) = 0;
    virtual std::uint32_t uninitialize_communication() = 0;
    virtual std::uint32_t get_enabled_state(bool* enabled) = 0;
    virtual std::uint32_t get_proxy(proxy_set* out) = 0;
    virtual std::uint32_t get_proxy_type(std::int32_t* type) = 0;

protected:
    ~iclient_core() = default;
};

} // namespace proxy_korvex
