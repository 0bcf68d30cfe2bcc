#pragma once

// The plug-ins' main interfaces as the library builds them. The primary base
// carries the host's view (include/proxy_korvex/iclient.h): its virtual
// operations start with add_observer and rem_observer and go on with the
// ones declared here, in the same order. The IServPlugin view through which
// the host binds the plug-in is the second base. Each level of the tree
// holds an observer store of its own; the plug-ins forward registration to
// their client, so those stores stay empty. They are kept all the same: they
// are part of the plug-in objects' binary layout, not dead code.

#include "client/observable.h"
#include "plugin/service_plugin_base.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/proxy_set.h>

#include <cstdint>

namespace proxy_korvex {

class iclient_app : public dalo::observable<client_observer_app*, void>,
                    public dalo::framework::servplugin<1> {
public:
    virtual std::uint32_t initialize_communication(const char* channel_name) = 0;
    virtual std::uint32_t uninitialize_communication() = 0;
    virtual std::uint32_t get_enabled_state(bool* enabled) = 0;
    virtual std::uint32_t set_enabled_state(bool enabled) = 0;
    virtual std::uint32_t get_proxy(std::int32_t type, proxy_set* out) = 0;
    virtual std::uint32_t set_proxy(const proxy_set* set) = 0;
    virtual std::uint32_t get_proxy_type(std::int32_t* type) = 0;
    virtual std::uint32_t set_proxy_type(std::int32_t type) = 0;
};

class iclient_core : public dalo::observable<client_observer_core*, void>,
                     public dalo::framework::servplugin<1> {
public:
    virtual std::uint32_t initialize_communication(const char* channel_name) = 0;
    virtual std::uint32_t uninitialize_communication() = 0;
    virtual std::uint32_t get_enabled_state(bool* enabled) = 0;
    virtual std::uint32_t get_proxy(proxy_set* out) = 0;
    virtual std::uint32_t get_proxy_type(std::int32_t* type) = 0;
};

} // namespace proxy_korvex
