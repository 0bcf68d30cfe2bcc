#include "bus/bus_walk.h"

namespace korvex {

bus* bus_behind(DaloGetInterface_fn* get_interface) noexcept {
    if (get_interface == nullptr)
        return nullptr;
    auto* entry = static_cast<bus_entry*>(get_interface(&iid_bus_entry));
    if (entry == nullptr)
        return nullptr;
    IDaloBaseInterface* component = entry->GetComponent(0);
    if (component == nullptr)
        return nullptr;
    return static_cast<bus*>(component->GetInterface(&iid_bus));
}

} // namespace korvex
