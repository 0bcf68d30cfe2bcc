#pragma once

// How long the reliability tests run. The suite runs them at scale 1, a few
// seconds each; PK_RELIABILITY_SCALE=<n> multiplies every count by n for a
// run by hand (50 is the long form: 200,000 random notifications, 150,000
// pushes under churn, millions of lock holds).

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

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

inline std::uint32_t scale() {
    static const std::uint32_t value = environment_number(L"PK_RELIABILITY_SCALE", 1);
    return value;
}

} // namespace pk_test
