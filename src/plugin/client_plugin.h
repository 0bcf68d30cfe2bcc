#pragma once

// What the application and the core plug-in share: the interface lookup of
// a plug-in whose main view is its primary base and whose IServPlugin view
// is its second base. Traits name the main view and its identifier.

#include "plugin/iclient_views.h"

namespace proxy_korvex {

template <typename Traits>
class client_plugin : public Traits::view {
public:
    using view = typename Traits::view;

    // The own identifier first; the base identifiers give the IServPlugin
    // view; anything else null.
    void* GetInterface(const GUID* iid) override {
        if (iid != nullptr && dalo::same_iid(*iid, Traits::iid))
            return static_cast<view*>(this);
        return dalo::framework::servplugin<1>::GetInterface(iid);
    }
};

struct app_plugin_traits {
    using view = iclient_app;
    static constexpr const GUID& iid = iid_iclient_app;
};

struct core_plugin_traits {
    using view = iclient_core;
    static constexpr const GUID& iid = iid_iclient_core;
};

} // namespace proxy_korvex
