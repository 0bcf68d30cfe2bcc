#pragma once

// The plug-in registered as "proxy.korvex.client.core": reads the proxy
// configuration through its client_core and changes nothing.

#include "plugin/client_plugin.h"
#include "plugin/plugin_traits.h"

namespace proxy_korvex {

class client_plg_core final : public client_plugin<core_plugin_traits> {
public:
    std::uint32_t get_proxy(proxy_set* out) override {
        return forward_checked<L"get_proxy">([&] { return out != nullptr; },
                                             [&](client_core& c) { return c.get_proxy(out); });
    }
};

} // namespace proxy_korvex
