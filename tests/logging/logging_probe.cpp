// A small DLL that links the logging code as the plug-in DLL does, so that a
// program in another folder can show the binding looks beside the DLL's own
// file and passes the DLL's own module handle.

#include "infra/log_dll.h"
#include "infra/this_module.h"
#include "infra/trace_scope.h"

namespace {
logging::CLogDLLRef holder;
} // namespace

extern "C" {

__declspec(dllexport) void probe_take() noexcept;
__declspec(dllexport) void probe_drop() noexcept;
__declspec(dllexport) void probe_scope(const wchar_t* name) noexcept;
__declspec(dllexport) HMODULE probe_this_module() noexcept;

void probe_take() noexcept {
    try {
        holder.take();
    } catch (...) {
    }
}

void probe_drop() noexcept {
    holder.drop();
}

void probe_scope(const wchar_t* name) noexcept {
    const logging::trace_scope scope(name);
    scope.data(L"inside %s", proxy_korvex::infra::outside_text{name});
}

HMODULE probe_this_module() noexcept {
    return logging::this_module();
}

} // extern "C"
