#pragma once

// The plug-in registered as "proxy.korvex.client.core": reads the proxy
// configuration and changes nothing.

#include "plugin/client_plugin.h"

namespace proxy_korvex {

class client_plg_core final : public client_plugin<core_plugin_traits> {
public:
    bool add_observer(client_observer_core* observer, std::uintptr_t cookie) override;
    bool rem_observer(client_observer_core* observer, std::uintptr_t cookie) override;
    std::uint32_t initialize_communication(const char* channel_name) override;
    std::uint32_t uninitialize_communication() override;
    std::uint32_t get_enabled_state(bool* enabled) override;
    std::uint32_t get_proxy(proxy_set* out) override;
    std::uint32_t get_proxy_type(std::int32_t* type) override;
};

} // namespace proxy_korvex
