#pragma once

// The plug-in registered as "proxy.korvex.client.app": reads and changes the
// proxy configuration.

#include "plugin/client_plugin.h"

namespace proxy_korvex {

class client_plg_app final : public client_plugin<app_plugin_traits> {
public:
    bool add_observer(client_observer_app* observer, std::uintptr_t cookie) override;
    bool rem_observer(client_observer_app* observer, std::uintptr_t cookie) override;
    std::uint32_t initialize_communication(const char* channel_name) override;
    std::uint32_t uninitialize_communication() override;
    std::uint32_t get_enabled_state(bool* enabled) override;
    std::uint32_t set_enabled_state(bool enabled) override;
    std::uint32_t get_proxy(std::int32_t type, proxy_set* out) override;
    std::uint32_t set_proxy(const proxy_set* set) override;
    std::uint32_t get_proxy_type(std::int32_t* type) override;
    std::uint32_t set_proxy_type(std::int32_t type) override;
};

} // namespace proxy_korvex
