#pragma once

// The 16-byte interface identifier of the suite's component model: the
// Windows GUID of <guiddef.h>. A build for another system (the library's
// native test build) has no <guiddef.h>; it gets the same layout here.

#include <proxy_korvex/cxx_standard.h>

#if defined(_WIN32)
#include <guiddef.h>
#else
#include <cstdint>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
#endif
