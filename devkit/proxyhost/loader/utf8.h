#pragma once

// UTF-16 text (what Windows, the plug-ins and the bus carry) as UTF-8 (what
// the sample host prints and the tests report).

#include <windows.h>

#include <string>
#include <string_view>

namespace proxyhost {

[[nodiscard]] inline std::string to_utf8(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

} // namespace proxyhost
