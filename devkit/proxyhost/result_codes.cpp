#include "result_codes.h"

#include <proxy_korvex/result_codes.h>

#include <optional>

namespace proxyhost {

namespace {

// The library's meaning of `code`, if the calls that `given_by` names give it.
std::optional<std::string_view> library_meaning(std::uint32_t code,
                                                bool proxy_korvex::result_code_info::*given_by) {
    const proxy_korvex::result_code_info* info = proxy_korvex::find_result_code(code);
    if (info == nullptr || !(info->*given_by))
        return std::nullopt;
    return info->meaning;
}

} // namespace

std::string_view result_meaning(std::uint32_t code) {
    return library_meaning(code, &proxy_korvex::result_code_info::from_operations)
        .value_or("error code of the bus");
}

std::string describe_result(std::uint32_t code) {
    return std::to_string(code) + " " + std::string(result_meaning(code));
}

std::string describe_create_result(std::uint32_t code) {
    const std::optional<std::string_view> meaning =
        library_meaning(code, &proxy_korvex::result_code_info::from_create);
    if (!meaning)
        return std::to_string(code);
    return std::to_string(code) + " " + std::string(*meaning);
}

} // namespace proxyhost
