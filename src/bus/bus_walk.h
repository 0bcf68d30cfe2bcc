#pragma once

// The walk from a bus library's entry point to its bus: DaloGetInterface
// gives the bus entry, the entry its first component, the component the bus.
// The same on every system; only how the entry point is found differs (the
// loaded korvex.dll's export, or the linked devkit's function).

#include "korvex/korvex.h"
#include "korvex/korvex_entry.h"

namespace korvex {

// The bus, or null when `get_interface` is null or any step gives null.
// Borrowed: never released.
[[nodiscard]] bus* bus_behind(DaloGetInterface_fn* get_interface) noexcept;

} // namespace korvex
