#pragma once

// A setting of a test taken from the environment: a positive whole number,
// such as the reliability tests' scale and the watchdog's patience. Standard
// C++ only: the randomised drivers that use it build natively too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace pk_test {

// A positive whole number up to `largest` from the environment, or
// `fallback` when the variable is absent or not such a number (said on
// stderr, so that a typo does not pass for a long run). Counts and scales
// stay below 100,000; a seed may be any 32-bit number.
inline std::uint32_t environment_number(const char* name, std::uint32_t fallback,
                                        std::uint32_t largest = 100000) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > largest) {
        std::fprintf(stderr, "%s=%s is not a positive number; using %u\n", name, text,
                     static_cast<unsigned>(fallback));
        return fallback;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace pk_test
