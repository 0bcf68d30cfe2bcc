#pragma once

// The two views of one plug-in object. The host's own interface of the
// plug-in, iclient_app or iclient_core, is declared once, where the host
// sees it (include/proxy_korvex/iclient.h); the library builds on that
// declaration. plugin_views<View, Observer> puts it first, with an observer
// store of its own, so that the View sits at the start of the object, and
// the IServPlugin view through which the host binds the plug-in second:
//
//   [View's vtable: add_observer, rem_observer, View's operations]
//   [the View level's observer store]
//   [IServPlugin's vtable][the host binding]
//   [the plug-in level's observer store][the plug-in's own fields]
//
// The plug-ins forward registration to their client, so both stores stay
// empty. They are kept all the same: they are part of the plug-in objects'
// binary layout, not dead code.

#include "client/observable.h"
#include "plugin/service_plugin_base.h"

#include <proxy_korvex/iclient.h>

#include <type_traits>

namespace proxy_korvex {

template <typename View, typename Observer>
class plugin_views : public dalo::observable<Observer*, View>,
                     public dalo::framework::servplugin<1> {
    static_assert(std::is_base_of_v<dalo::iobservable<Observer*>, View>,
                  "a plug-in's view registers its own kind of observer");
    static_assert(std::is_abstract_v<View> && sizeof(View) == sizeof(void*),
                  "a view is an interface: its vtable and no state");
};

using app_plugin_views = plugin_views<iclient_app, client_observer_app>;
using core_plugin_views = plugin_views<iclient_core, client_observer_core>;

} // namespace proxy_korvex
