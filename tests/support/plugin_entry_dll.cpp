// The Windows entry: proxy_korvex.dll of the program's folder, loaded per
// entry with plugin_dll, so that each one is a host's LoadLibrary and
// FreeLibrary of its own.

#include "support/plugin_dll.h"
#include "support/plugin_entry.h"

#include <memory>

namespace pk_test {

std::unique_ptr<plugin_entry> open_plugin_entry() {
    return std::make_unique<plugin_dll>();
}

} // namespace pk_test
