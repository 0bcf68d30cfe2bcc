// The two factories. Static objects of one translation unit are built in
// order and destroyed in reverse: "app" links in first, so a request meets
// "core" first, and "core" unlinks first when the library unloads.

#include "plugin/client_plg_app.h"
#include "plugin/client_plg_core.h"
#include "plugin/dalo_factory.h"

#include <proxy_korvex/exports.h>

namespace {

dalo::daloFactory<proxy_korvex::client_plg_app> app_factory(proxy_korvex::app_plugin_name, L"");
dalo::daloFactory<proxy_korvex::client_plg_core> core_factory(proxy_korvex::core_plugin_name, L"");

} // namespace
