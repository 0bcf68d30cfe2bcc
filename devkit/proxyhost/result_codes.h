#pragma once

// What the Win32 result codes that the plug-ins return mean to a host, in
// the words of the library's own table (<proxy_korvex/result_codes.h>).

#include <cstdint>
#include <string>
#include <string_view>

namespace proxyhost {

// A short meaning, e.g. "OK" for 0 or "invalid parameter" for 87.
[[nodiscard]] std::string_view result_meaning(std::uint32_t code);

// The code followed by its meaning: "0 OK", "232 property not found".
[[nodiscard]] std::string describe_result(std::uint32_t code);

// The same for a result of DaloCreateObject: "1168 no plug-in of that name";
// a code the library does not give there is only its number.
[[nodiscard]] std::string describe_create_result(std::uint32_t code);

} // namespace proxyhost
