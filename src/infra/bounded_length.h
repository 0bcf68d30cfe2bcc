#pragma once

// The length of a text that someone else owns and may change while it is
// read: the units before its first NUL, scanning at most `limit` units
// (`limit` when there is no NUL among them). Each unit is read once, so the
// answer is one consistent reading however the text changes meanwhile.

#include <cstddef>

namespace proxy_korvex::infra {

template <typename Char>
[[nodiscard]] std::size_t bounded_length(const Char* text, std::size_t limit) noexcept {
    std::size_t length = 0;
    while (length < limit && text[length] != Char{})
        ++length;
    return length;
}

} // namespace proxy_korvex::infra
