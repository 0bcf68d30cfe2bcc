// The escaping of texts from outside in log lines (infra/escaped_text.h).
// For a UTF-16 text made of the fuzzer's bytes (two bytes a unit,
// little-endian; no bytes at all stand for a null text), the escaped form
// holds no control character, has at most four units for each unit read,
// is what a plain model of the escaping gives, and unescapes back to the
// text as far as it was read: up to its first NUL, at most the 259 units of
// a proxy_set field.
//
// A text shorter than 259 units is handed over with a NUL behind it; a
// longer one without, in a heap block of exactly its units, so that
// AddressSanitizer sees a read past the 259th.

#include "exact_block.h"
#include "fuzz_bytes.h"
#include "fuzz_check.h"

#include "infra/escaped_text.h"

#include <proxy_korvex/proxy_set.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using pk_fuzz::expect;
using proxy_korvex::infra::escaped_text;
using units = std::vector<wchar_t>;

// The escaping reads at most the longest text that a proxy_set field holds,
// and writes at most four units for each unit read.
constexpr std::size_t read_limit = proxy_korvex::proxy_text_capacity - 1;
constexpr std::size_t longest_escaped = read_limit * 4;

bool is_control(wchar_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// A backslash is escaped as well, so that each one in the escaped form
// starts an escape.
bool escaped_as_hex(wchar_t unit) {
    return is_control(unit) || unit == L'\\';
}

// The text as the escaping reads it.
units read_part(const units& given) {
    const auto end =
        given.begin() + static_cast<std::ptrdiff_t>(std::min(given.size(), read_limit));
    return {given.begin(), std::find(given.begin(), end, L'\0')};
}

units model_escape(const units& text) {
    static constexpr wchar_t hex[] = L"0123456789ABCDEF";
    units escaped;
    for (const wchar_t unit : text) {
        if (!escaped_as_hex(unit)) {
            escaped.push_back(unit);
            continue;
        }
        escaped.insert(escaped.end(), {L'\\', L'x', hex[unit >> 4], hex[unit & 0xF]});
    }
    return escaped;
}

std::optional<unsigned> hex_value(wchar_t digit) {
    if (digit >= L'0' && digit <= L'9')
        return digit - L'0';
    if (digit >= L'A' && digit <= L'F')
        return digit - L'A' + 10;
    return std::nullopt;
}

// \xNN back to its unit; anything else as it stands. Null when a backslash
// starts no \xNN: the escaped form would then be ambiguous.
std::optional<units> unescape(const units& escaped) {
    units text;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != L'\\') {
            text.push_back(escaped[i]);
            continue;
        }
        if (escaped.size() - i < 4 || escaped[i + 1] != L'x')
            return std::nullopt;
        const std::optional<unsigned> high = hex_value(escaped[i + 2]);
        const std::optional<unsigned> low = hex_value(escaped[i + 3]);
        if (!high || !low)
            return std::nullopt;
        text.push_back(static_cast<wchar_t>(*high << 4 | *low));
        i += 3;
    }
    return text;
}

units escaped_units(const escaped_text& escaped) {
    const wchar_t* text = escaped.c_str();
    std::size_t length = 0;
    while (length <= longest_escaped && text[length] != L'\0')
        ++length;
    expect(length <= longest_escaped, "escaped_text: at most four units for each unit read");
    return {text, text + length};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pk_fuzz::fuzz_bytes bytes({data, size});
    const units given = bytes.units16(size / 2);
    const units handed = pk_fuzz::exact_block(given, given.size() < read_limit);
    const escaped_text escaped(
        proxy_korvex::infra::outside_text{size == 0 ? nullptr : handed.data()});
    const units out = escaped_units(escaped);
    const units read = size == 0 ? units{} : read_part(given);
    expect(std::none_of(out.begin(), out.end(), is_control),
           "escaped_text: no control character left");
    expect(out == model_escape(read), "escaped_text: the model's escaping");
    expect(unescape(out) == read, "escaped_text: unescapes back to the text as read");
    return 0;
}
