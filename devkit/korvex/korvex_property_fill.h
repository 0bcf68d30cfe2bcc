#pragma once

// C++ help for korvex_control_push_properties: fills a korvex_property from
// a name and a plain value, shared by the sample host and the tests.

#include "korvex_control.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace korvex_devkit {

// A property's value: kind 1, 2 or 3 by the alternative it holds.
using property_value = std::variant<std::int64_t, std::string, std::wstring>;

namespace fill_detail {

// Copies a text with its NUL into a field; false when it does not fit.
template <typename Char, std::size_t Size>
bool put_text(Char (&field)[Size], const std::basic_string<Char>& text) {
    if (text.size() >= Size)
        return false;
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = Char{};
    return true;
}

struct put_value {
    korvex_property& out;
    bool operator()(std::int64_t value) const {
        out.kind = korvex_kind_integer;
        out.integer = value;
        return true;
    }
    bool operator()(const std::string& value) const {
        out.kind = korvex_kind_string;
        return put_text(out.text, value);
    }
    bool operator()(const std::wstring& value) const {
        out.kind = korvex_kind_wstring;
        return put_text(out.wtext, value);
    }
};

} // namespace fill_detail

// Fills `out` with the name, the kind and the value; false when the name or
// a text does not fit its field.
inline bool fill_property(korvex_property& out, const std::string& name,
                          const property_value& value) {
    return fill_detail::put_text(out.name, name) && std::visit(fill_detail::put_value{out}, value);
}

} // namespace korvex_devkit
