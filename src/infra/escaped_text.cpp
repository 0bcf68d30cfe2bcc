/*
 * Copies a text into the object's own buffer in one bounded pass, testing each unit and writing it
 * plain or escaped.
 */
#include "infra/escaped_text.h"

namespace proxy_korvex::infra {
namespace {

bool is_control(wchar_t unit) noexcept {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

bool needs_escape(wchar_t unit) noexcept {
    return is_control(unit) || unit == L'\\';
}

wchar_t hex_digit(unsigned value) noexcept {
    return static_cast<wchar_t>(value < 10 ? L'0' + value : L'A' + (value - 10));
}

} // namespace

escaped_text::escaped_text(outside_text outside) noexcept {
    // Writes through this pointer need no bounds check: 259 units of at most four characters, plus
    // the NUL, just fit.
    wchar_t* out = buffer_;
    const wchar_t* text = outside.text != nullptr ? outside.text : L"";
    for (std::size_t i = 0; i < text_limit; ++i) {
        const wchar_t unit = text[i];
        if (unit == L'\0')
            break;
        if (!needs_escape(unit)) {
            *out++ = unit;
            continue;
        }
        // Two digits suffice, since no escaped unit exceeds 0x9F: 0x0D splits into 0 and 13,
        // giving \x0D.
        const auto value = static_cast<unsigned>(unit);
        *out++ = L'\\';
        *out++ = L'x';
        *out++ = hex_digit(value >> 4);
        *out++ = hex_digit(value & 0xF);
    }
    *out = L'\0';
}

} // namespace proxy_korvex::infra
