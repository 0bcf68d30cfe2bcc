#pragma once

// The properties of a bus message, decoded from the fuzzer's bytes, for the
// targets that read messages (notifications, replies). Each property is
//
//   tag     one byte: bits 0-1 the kind (0 integer, 1 8-bit text, 2 16-bit
//           text, 3 a kind the library never asks for, with an integer
//           value); bit 2 "no NUL after the text"; bits 3-6 the name: 0-10
//           one of known_names, 11-15 a name of its own that follows; bit 7
//           "the message's last property"
//   name    only for a name of its own: a length byte (low 4 bits used),
//           then that many bytes, cut at a NUL
//   value   an integer: 8 bytes, little-endian; a text: its length in
//           units (2 bytes, little-endian), then its units (a byte each,
//           or two bytes little-endian each), NULs among them as given
//
// until the message's last property or the end of the bytes; what is
// missing at the end reads as zero. A name may come more than once: a
// message keeps the last.

#include "fuzz_bytes.h"

#include <proxy_korvex/proxy_set.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pk_fuzz {

inline constexpr std::string_view known_names[] = {
    "module", "method", "version", "enabled",   "type",     "state",
    "id",     "port",   "ip",      "user_name", "password",
};

// A kind besides korvex::kind_integer, kind_string and kind_wstring.
inline constexpr std::int32_t kind_other = 4;

// The most units of a text that a reader of the library may look at: the
// 16-bit texts are bounded by the proxy_set field they are read into, the
// 8-bit ones (module, method) by the longest name they are compared with,
// its NUL included. A text asked to go without its NUL is handed out so
// only when it is at least that long; a reader that reads past its end has
// broken its bound, and AddressSanitizer says so.
inline constexpr std::size_t longest_read_8 = sizeof("proxy_usage_state_changed");
inline constexpr std::size_t longest_read_16 = proxy_korvex::proxy_text_capacity;

// A text lies in a heap block of exactly its units and, unless it goes
// without, its NUL (exact_block.h): a message hands out the block itself.
struct decoded_property {
    std::string name;
    std::int32_t kind = 0;
    std::int64_t integer = 0;
    std::vector<char> text;     // kind_string: the units as given, then the NUL
    std::vector<wchar_t> wtext; // kind_wstring: the units as given, then the NUL
};

// One message's properties, read from `bytes` up to its last property.
[[nodiscard]] std::vector<decoded_property> decode_properties(fuzz_bytes& bytes);

// A text's value, as a property's value holds it: its length, then its
// units, in a block of exactly those and a NUL unless `unterminated` (which
// holds only for a text at least as long as a reader may look: shorter, it
// gets its NUL all the same).
[[nodiscard]] std::vector<char> decode_text_8(fuzz_bytes& bytes, bool unterminated);
[[nodiscard]] std::vector<wchar_t> decode_text_16(fuzz_bytes& bytes, bool unterminated);

// What a message made of `properties` holds under `name`: the last one of
// that name, or null.
[[nodiscard]] const decoded_property* find_property(std::span<const decoded_property> properties,
                                                    std::string_view name);

} // namespace pk_fuzz
