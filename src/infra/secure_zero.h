#pragma once

// infra::secure_zero: fills an object's bytes with zeros in a way the
// compiler may not drop as a dead store, for copies of secrets that are about
// to go out of scope.

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstring>
#endif

namespace proxy_korvex::infra {

inline void secure_zero(void* object, std::size_t size) noexcept {
#if defined(_WIN32)
    ::SecureZeroMemory(object, size);
#else
    ::explicit_bzero(object, size);
#endif
}

} // namespace proxy_korvex::infra
