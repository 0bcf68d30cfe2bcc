#include "result_codes.h"

#include <array>
#include <utility>

namespace proxyhost {

namespace {

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 7> meanings{{
    {0, "OK"},
    {6, "no client, or channel not bound"},
    {87, "invalid parameter"},
    {232, "property not found in the reply"},
    {1201, "bound, but no notifications (subscribe failed)"},
    {1242, "bound again while an old subscription still delivers"},
    {1627, "failed: no bus, no channel, no message, or no reply"},
}};

} // namespace

std::string_view result_meaning(std::uint32_t code) {
    for (const auto& [value, meaning] : meanings) {
        if (value == code)
            return meaning;
    }
    return "error code of the bus";
}

std::string describe_result(std::uint32_t code) {
    return std::to_string(code) + " " + std::string(result_meaning(code));
}

} // namespace proxyhost
