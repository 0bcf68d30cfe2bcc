#pragma once

// How long the reliability tests run. The suite runs them at scale 1, a few
// seconds each; PK_RELIABILITY_SCALE=<n> multiplies every count by n for a
// run by hand (50 is the long form: 200,000 random notifications, 150,000
// pushes under churn, millions of lock holds).

#include "support/environment_number.h"

#include <cstdint>

namespace pk_test {

inline std::uint32_t scale() {
    static const std::uint32_t value = environment_number("PK_RELIABILITY_SCALE", 1);
    return value;
}

} // namespace pk_test
