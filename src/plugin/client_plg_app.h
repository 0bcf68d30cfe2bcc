#pragma once

// The plug-in registered as "proxy.korvex.client.app": reads and changes the
// proxy configuration through its client_app.

#include "plugin/client_plugin.h"
#include "plugin/plugin_traits.h"

namespace proxy_korvex {

class client_plg_app final : public client_plugin<app_plugin_traits> {
public:
    std::uint32_t get_proxy(std::int32_t type, proxy_set* out) override {
        return forward_checked<L"get_proxy">([&] { return out != nullptr; },
                                             [&](client_app& c) { return c.get_proxy(type, out); });
    }
    std::uint32_t set_enabled_state(bool enabled) override {
        return forward([&](client_app& c) { return c.set_enabled_state(enabled); });
    }
    std::uint32_t set_proxy(const proxy_set* set) override {
        // The same check as the client's: a record whose texts lack their
        // NUL is as wrong as a null one.
        return forward_checked<L"set_proxy">(
            [&] { return set != nullptr && protocol::texts_terminated(*set); },
            [&](client_app& c) { return c.set_proxy(set); });
    }
    std::uint32_t set_proxy_type(std::int32_t type) override {
        return forward([&](client_app& c) { return c.set_proxy_type(type); });
    }
};

} // namespace proxy_korvex
