#pragma once

// A plain model of how a log line shows a text from outside: written apart
// from the library's escaping (src/infra/escaped_text.cpp), reading the
// whole text at once, so that the two can be held against each other. Used
// by the tests and, natively, by the escaping's fuzz target: nothing of
// Windows. Each function takes any sequence of UTF-16 units (std::wstring in
// the tests; std::vector<wchar_t> natively, where the C library's wide
// functions, which std::wstring calls, take wchar_t for 32 bits while the
// fuzz build makes it 16).
//
// C0 and C1 controls, DEL and the backslash as \xNN; the line and paragraph
// separators, the bidirectional controls and every surrogate that is not
// part of a pair as \uNNNN; everything else as it is.

#include <cstddef>
#include <initializer_list>
#include <optional>

namespace pk_model {

inline bool is_high_surrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool is_low_surrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

inline bool escaped_as_x(wchar_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == L'\\';
}

inline bool escaped_as_u(wchar_t unit) {
    switch (unit) {
    case 0x061C:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
    case 0x202A:
    case 0x202B:
    case 0x202C:
    case 0x202D:
    case 0x202E:
    case 0x2066:
    case 0x2067:
    case 0x2068:
    case 0x2069:
        return true;
    default:
        return false;
    }
}

// Where a surrogate pair starts at `i` of `text`.
template <typename Units>
bool pair_at(const Units& text, std::size_t i) {
    return i + 1 < text.size() && is_high_surrogate(text[i]) && is_low_surrogate(text[i + 1]);
}

template <typename Units>
Units escaped(const Units& text) {
    static constexpr wchar_t hex[] = L"0123456789ABCDEF";
    Units out;
    const auto put = [&out](std::initializer_list<wchar_t> units) {
        for (const wchar_t unit : units)
            out.push_back(unit);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t unit = text[i];
        const auto value = static_cast<unsigned>(unit);
        if (pair_at(text, i)) {
            put({unit, text[i + 1]});
            ++i;
        } else if (escaped_as_x(unit)) {
            put({L'\\', L'x', hex[value >> 4], hex[value & 0xF]});
        } else if (escaped_as_u(unit) || is_high_surrogate(unit) || is_low_surrogate(unit)) {
            put({L'\\', L'u', hex[value >> 12], hex[(value >> 8) & 0xF], hex[(value >> 4) & 0xF],
                 hex[value & 0xF]});
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

// True when a unit stands in `shown` that a reader's viewer would take for
// a line break, a reordering or a broken character.
template <typename Units>
bool unsafe_in_a_line(const Units& shown) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (pair_at(shown, i)) {
            ++i;
            continue;
        }
        const wchar_t unit = shown[i];
        if ((escaped_as_x(unit) && unit != L'\\') || escaped_as_u(unit) ||
            is_high_surrogate(unit) || is_low_surrogate(unit))
            return true;
    }
    return false;
}

inline int hex_value(wchar_t digit) {
    if (digit >= L'0' && digit <= L'9')
        return digit - L'0';
    if (digit >= L'A' && digit <= L'F')
        return digit - L'A' + 10;
    return -1;
}

// The escaped form back to the text; nothing when a backslash starts no
// \xNN or \uNNNN, which would make the form ambiguous.
template <typename Units>
std::optional<Units> unescaped(const Units& shown) {
    Units text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != L'\\') {
            text.push_back(shown[i]);
            continue;
        }
        if (i + 1 >= shown.size() || (shown[i + 1] != L'x' && shown[i + 1] != L'u'))
            return std::nullopt;
        const std::size_t digits = shown[i + 1] == L'x' ? 2 : 4;
        if (shown.size() - i - 2 < digits)
            return std::nullopt;
        unsigned value = 0;
        for (std::size_t d = 0; d < digits; ++d) {
            const int v = hex_value(shown[i + 2 + d]);
            if (v < 0)
                return std::nullopt;
            value = value << 4 | static_cast<unsigned>(v);
        }
        text.push_back(static_cast<wchar_t>(value));
        i += 1 + digits;
    }
    return text;
}

} // namespace pk_model
