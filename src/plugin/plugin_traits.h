#pragma once

// Everything in which the application plug-in and the core plug-in differ.
// The rest of their behaviour is one implementation (client_plugin).

#include "client/proxy_client.h"
#include "client/qualified_name.h"
#include "plugin/plugin_views.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/interface_ids.h>

namespace proxy_korvex {

struct app_plugin_traits {
    using view = iclient_app;
    using views = app_plugin_views;
    using observer = client_observer_app;
    using client = client_app;
    static constexpr const GUID& iid = iid_iclient_app;
    static constexpr fixed_wstring prefix = L"proxy_korvex::client_plg_app::";
};

struct core_plugin_traits {
    using view = iclient_core;
    using views = core_plugin_views;
    using observer = client_observer_core;
    using client = client_core;
    static constexpr const GUID& iid = iid_iclient_core;
    static constexpr fixed_wstring prefix = L"proxy_korvex::client_plg_core::";
};

} // namespace proxy_korvex
