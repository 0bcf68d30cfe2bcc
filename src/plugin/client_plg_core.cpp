#include "plugin/client_plg_core.h"

namespace proxy_korvex {

namespace {
constexpr std::uint32_t error_invalid_handle = 6;
}

// The client behind these operations is not built yet: every operation
// reports "no client".
bool client_plg_core::add_observer(client_observer_core*, std::uintptr_t) { return false; }
bool client_plg_core::rem_observer(client_observer_core*, std::uintptr_t) { return false; }
std::uint32_t client_plg_core::initialize_communication(const char*) { return error_invalid_handle; }
std::uint32_t client_plg_core::uninitialize_communication() { return error_invalid_handle; }
std::uint32_t client_plg_core::get_enabled_state(bool*) { return error_invalid_handle; }
std::uint32_t client_plg_core::get_proxy(proxy_set*) { return error_invalid_handle; }
std::uint32_t client_plg_core::get_proxy_type(std::int32_t*) { return error_invalid_handle; }

} // namespace proxy_korvex
