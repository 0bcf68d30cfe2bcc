#pragma once

// The core-side client: reads the proxy configuration and changes nothing.
// Its get_proxy sends no proxy type.

#include "client/proxy_client.h"

namespace proxy_korvex {

class client_core final : public proxy_client<core_client_traits> {
public:
    std::uint32_t get_proxy(proxy_set* out);
};

} // namespace proxy_korvex
