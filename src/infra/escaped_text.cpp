#include "infra/escaped_text.h"

namespace proxy_korvex::infra {
namespace {

bool is_control(wchar_t unit) noexcept {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// Characters that end a line for a reader although they are no control
// character: the line and paragraph separators.
bool is_line_break(wchar_t unit) noexcept {
    return unit == 0x2028 || unit == 0x2029;
}

// The bidirectional controls, which make a reader's viewer show the rest of
// the line in another order than it was written: an overridden line can
// read like another.
bool is_bidi_control(wchar_t unit) noexcept {
    return unit == 0x061C || unit == 0x200E || unit == 0x200F ||
           (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

bool is_high_surrogate(wchar_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(wchar_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A unit that stands for itself, once surrogate pairs are taken care of.
bool needs_escape(wchar_t unit) noexcept {
    return is_control(unit) || unit == L'\\' || is_line_break(unit) || is_bidi_control(unit) ||
           is_low_surrogate(unit);
}

wchar_t hex_digit(unsigned value) noexcept {
    return static_cast<wchar_t>(value < 10 ? L'0' + value : L'A' + (value - 10));
}

// Writes \xNN for a unit below 0x100, \uNNNN for any other.
wchar_t* put_escape(wchar_t* out, wchar_t unit) noexcept {
    const auto value = static_cast<unsigned>(unit);
    const bool narrow = value <= 0xFF;
    *out++ = L'\\';
    *out++ = narrow ? L'x' : L'u';
    for (int shift = narrow ? 4 : 12; shift >= 0; shift -= 4)
        *out++ = hex_digit((value >> shift) & 0xF);
    return out;
}

} // namespace

escaped_text::escaped_text(outside_text outside) noexcept {
    wchar_t* out = buffer_;
    const wchar_t* text = outside.text != nullptr ? outside.text : L"";
    // A high surrogate waits for the next unit: each unit is read once, and
    // only a pair stands as it is.
    wchar_t held = 0;
    for (std::size_t i = 0; i < text_limit; ++i) {
        const wchar_t unit = text[i];
        if (unit == L'\0')
            break;
        if (held != 0 && is_low_surrogate(unit)) {
            *out++ = held;
            *out++ = unit;
            held = 0;
            continue;
        }
        if (held != 0)
            out = put_escape(out, held);
        held = is_high_surrogate(unit) ? unit : 0;
        if (held != 0)
            continue;
        if (needs_escape(unit))
            out = put_escape(out, unit);
        else
            *out++ = unit;
    }
    if (held != 0)
        out = put_escape(out, held);
    *out = L'\0';
}

} // namespace proxy_korvex::infra
