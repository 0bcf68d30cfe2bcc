#pragma once

// The two functions that proxy_korvex.dll exports, and the names under which
// its plug-ins are registered.

#include <proxy_korvex/cxx_standard.h>

#include <proxy_korvex/result_codes.h>

#include <proxy_korvex/guid.h>

#include <cstdint>

namespace proxy_korvex {

inline constexpr const wchar_t* app_plugin_name = L"proxy.korvex.client.app";
inline constexpr const wchar_t* core_plugin_name = L"proxy.korvex.client.core";

} // namespace proxy_korvex

// A host finds the two functions with find_export (<proxy_korvex/dll_export.h>)
// in the DLL it has loaded; or it calls them by name and links the DLL's
// import library (lib/proxy_korvex.lib for the Microsoft ABI,
// lib/libproxy_korvex.dll.a for mingw-w64), so that the loader loads the
// DLL at its start. Such a host may define PROXY_KORVEX_DLLIMPORT before it
// includes this header: they are then declared __declspec(dllimport), and
// each call goes through the import address table (the host's objects
// refer to __imp_DaloCreateObject and __imp_DaloDestroyObject, which only an
// import library defines) rather than through the import library's jump
// thunk. The DLL's own build never defines it.
#if defined(PROXY_KORVEX_DLLIMPORT)
#define PROXY_KORVEX_EXPORTS_DECLSPEC __declspec(dllimport)
#else
#define PROXY_KORVEX_EXPORTS_DECLSPEC
#endif

extern "C" {

// Creates (on first use) or shares the plug-in object registered as `name`
// and stores its IServPlugin view in *out. `iid` must be iid_base_a or
// iid_base_b. Returns error_success, error_invalid_data, error_outofmemory
// or error_not_found (result_codes.h); *out is null on failure.
// Each 0 must be matched by one DaloDestroyObject, given the same name and a
// non-null pointer; a failed create counted nothing. Raises nothing: running
// out of memory while making the object gives error_outofmemory.
PROXY_KORVEX_EXPORTS_DECLSPEC std::uint32_t DaloCreateObject(const wchar_t* name, const GUID* iid,
                                                             void** out) noexcept;

// Gives back one reference of the plug-in registered as `name`; the last one
// deletes the object. `object` must not be null; its value is not compared.
// Raises nothing.
// The last one may come from inside an observer callback of that plug-in:
// it returns as usual, and the plug-in's client goes once the callback has
// returned (see client_observer.h); the DLL then stays loaded for the rest
// of the process. A callback must not wait for a thread that is inside
// DaloCreateObject or DaloDestroyObject of the same plug-in.
//
// The host frees the DLL only after the last DaloDestroyObject, and never
// from inside a callback.
PROXY_KORVEX_EXPORTS_DECLSPEC void DaloDestroyObject(const wchar_t* name, void* object) noexcept;

using DaloCreateObject_fn = decltype(&DaloCreateObject);
using DaloDestroyObject_fn = decltype(&DaloDestroyObject);
}

#undef PROXY_KORVEX_EXPORTS_DECLSPEC
