// The escaping of texts from outside in log lines (infra/escaped_text.h).
// For a UTF-16 text made of the fuzzer's bytes (two bytes a unit,
// little-endian; no bytes at all stand for a null text), the escaped form
// holds nothing that breaks or reorders a line (no control character, line
// or paragraph separator, bidirectional control or unpaired surrogate), has
// at most six units for each unit read, is what the plain model of the
// escaping (tests/support/escaped_text_model.h) gives, and unescapes back to
// the text as far as it was read: up to its first NUL, at most the 259
// units of a proxy_set field.
//
// A text shorter than 259 units is handed over with a NUL behind it; a
// longer one without, in a heap block of exactly its units, so that
// AddressSanitizer sees a read past the 259th.

#include "exact_block.h"
#include "fuzz_bytes.h"
#include "fuzz_check.h"

#include "infra/escaped_text.h"
#include "support/escaped_text_model.h"

#include <proxy_korvex/proxy_set.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using pk_fuzz::expect;
using proxy_korvex::infra::escaped_text;
using units = std::vector<wchar_t>;

// The escaping reads at most the longest text that a proxy_set field holds,
// and writes at most six units (\uNNNN) for each unit read.
constexpr std::size_t read_limit = proxy_korvex::proxy_text_capacity - 1;
constexpr std::size_t longest_escaped = read_limit * 6;

// The text as the escaping reads it.
units read_part(const units& given) {
    const auto end =
        given.begin() + static_cast<std::ptrdiff_t>(std::min(given.size(), read_limit));
    return {given.begin(), std::find(given.begin(), end, L'\0')};
}

units escaped_units(const escaped_text& escaped) {
    const wchar_t* text = escaped.c_str();
    std::size_t length = 0;
    while (length <= longest_escaped && text[length] != L'\0')
        ++length;
    expect(length <= longest_escaped, "escaped_text: at most six units for each unit read");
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
    expect(!pk_model::unsafe_in_a_line(out), "escaped_text: nothing that breaks a line left");
    expect(out == pk_model::escaped(read), "escaped_text: the model's escaping");
    expect(pk_model::unescaped(out) == read, "escaped_text: unescapes back to the text as read");
    return 0;
}
