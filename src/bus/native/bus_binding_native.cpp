#include "bus/bus_binding.h"
#include "bus/bus_walk.h"

#include "korvex/korvex_entry.h"

#include "infra/win_error_category.h"

#include <proxy_korvex/result_codes.h>

// The native test build links the devkit bus into its programs: there is no
// "korvex.dll" to search for beside an executable, and the way in starts at
// the linked library's DaloGetInterface. The walk from it to the bus is the
// one the Windows binding takes.
extern "C" korvex::DaloGetInterface_fn DaloGetInterface;

namespace korvex {

std::wstring executable_directory(std::error_code& error) {
    error = proxy_korvex::winapi::make_win_error(proxy_korvex::error_not_found);
    return {};
}

bus* get_bus() noexcept {
    return bus_behind(&DaloGetInterface);
}

} // namespace korvex
