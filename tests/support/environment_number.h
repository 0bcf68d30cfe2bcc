#pragma once

// A setting of a test taken from the environment: a positive whole number,
// such as the reliability tests' scale and the watchdog's patience.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace pk_test {

// A positive whole number from the environment, or `fallback` when the
// variable is absent or not such a number (said on stderr, so that a typo
// does not pass for a long run).
inline std::uint32_t environment_number(const wchar_t* name, std::uint32_t fallback) {
    wchar_t text[32] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, text, 32);
    if (length == 0 || length >= 32)
        return fallback;
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text, &end, 10);
    if (end == text || *end != L'\0' || value == 0 || value > 100000) {
        std::fprintf(stderr, "%ls=%ls is not a positive number; using %u\n", name, text,
                     static_cast<unsigned>(fallback));
        return fallback;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace pk_test
