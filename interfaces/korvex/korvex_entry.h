#pragma once

// How the bus is reached from korvex.dll: its export DaloGetInterface gives
// the entry object, the entry object the component, and the component the
// bus (korvex.h). The identifiers are Windows GUIDs, so this, unlike the
// bus's own interfaces, is for the Windows build alone.

#include "korvex/korvex.h"

#include <proxy_korvex/dalo_base_interface.h>

#include <cstdint>

namespace korvex {

// The entry object that DaloGetInterface returns for iid_bus_entry.
class bus_entry {
public:
    virtual IDaloBaseInterface* GetComponent(std::int32_t index) = 0;

protected:
    ~bus_entry() = default;
};

// {B06721F0-7355-AA61-DF48-22BA12BD27FE}: asked of DaloGetInterface.
inline constexpr GUID iid_bus_entry = {
    0xB06721F0, 0x7355, 0xAA61, {0xDF, 0x48, 0x22, 0xBA, 0x12, 0xBD, 0x27, 0xFE}};
// {A4E72244-5151-8154-2143-52164FEF7FD1}: asked of the component object.
inline constexpr GUID iid_bus = {
    0xA4E72244, 0x5151, 0x8154, {0x21, 0x43, 0x52, 0x16, 0x4F, 0xEF, 0x7F, 0xD1}};

// The prototype of korvex.dll's export, looked up by that name.
using DaloGetInterface_fn = void*(const GUID* iid);

} // namespace korvex
