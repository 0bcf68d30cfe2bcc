#pragma once

// The application-side client: reads and changes the proxy configuration.
// Everything it shares with the core client is proxy_client; here stand
// only its own requests.

#include "client/proxy_client.h"

namespace proxy_korvex {

class client_app final : public proxy_client<app_client_traits> {
public:
    std::uint32_t get_proxy(std::int32_t type, proxy_set* out);
    std::uint32_t set_enabled_state(bool enabled);
    std::uint32_t set_proxy(const proxy_set* set);
    std::uint32_t set_proxy_type(std::int32_t type);
};

} // namespace proxy_korvex
