#pragma once

// The objects on the way from DaloGetInterface to the bus.

#include "korvex/korvex_entry.h"

namespace korvex_devkit {

// The entry object for iid_bus_entry, else null; counts the call.
[[nodiscard]] void* entry_object(const GUID* iid) noexcept;
// The bus itself, for the control functions; counts nothing.
[[nodiscard]] korvex::bus* bus_object() noexcept;

} // namespace korvex_devkit

#if !defined(KORVEX_VARIANT_NO_EXPORT)
// The library's export (prototype korvex::DaloGetInterface_fn).
#if defined(_WIN32)
extern "C" __declspec(dllexport) void* DaloGetInterface(const GUID* iid);
#else
extern "C" void* DaloGetInterface(const GUID* iid);
#endif
#endif
