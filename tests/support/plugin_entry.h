#pragma once

// The two exports through which a host makes and ends its plug-ins,
// DaloCreateObject and DaloDestroyObject, behind one small interface: a
// driver written against it needs no <windows.h>. On Windows the entry is
// proxy_korvex.dll loaded as a host loads it, its frees poisoned
// (plugin_dll.h, plugin_entry_dll.cpp); a native build, where the library is
// linked into the program, gives open_plugin_entry a definition that calls
// the two exports directly.

#include <proxy_korvex/serv_plugin.h>

#include <memory>

namespace pk_test {

class plugin_entry {
public:
    virtual ~plugin_entry() = default;
    // DaloCreateObject with iid_base_a; a failure is reported to the test
    // and gives null.
    virtual IServPlugin* create(const wchar_t* name) const = 0;
    virtual void destroy(const wchar_t* name, void* plugin) const = 0;

protected:
    plugin_entry() = default;
    plugin_entry(const plugin_entry&) = default;
    plugin_entry& operator=(const plugin_entry&) = default;
};

// The entry for one run of plug-ins: on Windows the DLL stays loaded for the
// object's life (FreeLibrary with it; a DLL that pinned itself stays), in a
// native build it is the program itself. Throws std::runtime_error when the
// DLL cannot be loaded.
std::unique_ptr<plugin_entry> open_plugin_entry();

} // namespace pk_test
