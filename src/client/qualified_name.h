#pragma once

// Compile-time qualified names such as L"proxy_korvex::client_app::get_proxy",
// made from a class prefix and an operation name, so that code shared by
// several classes still names each operation once and exactly.

#include <array>
#include <cstddef>

namespace proxy_korvex {

template <std::size_t N>
struct fixed_wstring {
    wchar_t text[N]{};
    constexpr fixed_wstring(const wchar_t (&literal)[N]) noexcept {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = literal[i];
    }
    static constexpr std::size_t length = N - 1;
};

template <fixed_wstring Prefix, fixed_wstring Name>
inline constexpr auto joined_name = [] {
    std::array<wchar_t, Prefix.length + Name.length + 1> out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < Prefix.length; ++i)
        out[at++] = Prefix.text[i];
    for (std::size_t i = 0; i < Name.length; ++i)
        out[at++] = Name.text[i];
    out[at] = L'\0';
    return out;
}();

// The qualified name of operation `Name` of the class whose traits are given.
template <typename Traits, fixed_wstring Name>
[[nodiscard]] constexpr const wchar_t* qualified() noexcept {
    return joined_name<Traits::prefix, Name>.data();
}

} // namespace proxy_korvex
