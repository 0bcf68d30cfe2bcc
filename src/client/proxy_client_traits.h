#pragma once

// Everything in which the application client and the core client differ.
// The rest of their behaviour is one implementation (proxy_client).

#include "client/qualified_name.h"

#include <proxy_korvex/client_observer.h>

namespace proxy_korvex {

struct app_client_traits {
    using observer = client_observer_app;
    static constexpr fixed_wstring prefix = L"proxy_korvex::client_app::";
    // The subscription outlives the channel binding: it keeps delivering
    // notifications until the client is destroyed.
    static constexpr bool unsubscribe_on_unbind = false;
    // The handlers pass notifications on without data lines.
    static constexpr bool data_lines_in_handlers = false;
};

struct core_client_traits {
    using observer = client_observer_core;
    static constexpr fixed_wstring prefix = L"proxy_korvex::client_core::";
    // The last uninitialize_communication ends the subscription too, so a
    // new binding starts from scratch.
    static constexpr bool unsubscribe_on_unbind = true;
    static constexpr bool data_lines_in_handlers = true;
};

} // namespace proxy_korvex
