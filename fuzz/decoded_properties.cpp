#include "decoded_properties.h"

#include "exact_block.h"
#include "fuzz_bytes.h"

#include "korvex/korvex.h"

#include <algorithm>
#include <array>

namespace pk_fuzz {
namespace {

constexpr std::array<std::int32_t, 4> kinds{korvex::kind_integer, korvex::kind_string,
                                            korvex::kind_wstring, kind_other};

constexpr std::uint8_t kind_bits = 0x03;
constexpr std::uint8_t unterminated_bit = 0x04;
constexpr unsigned name_shift = 3;
constexpr std::uint8_t name_bits = 0x0F;
constexpr std::uint8_t own_name_length_bits = 0x0F;
constexpr std::uint8_t last_bit = 0x80;

std::string decode_name(std::uint8_t tag, fuzz_bytes& bytes) {
    const std::size_t selector = (tag >> name_shift) & name_bits;
    if (selector < std::size(known_names))
        return std::string(known_names[selector]);
    const std::vector<char> units = bytes.units8(bytes.u8() & own_name_length_bits);
    return {units.begin(), std::find(units.begin(), units.end(), '\0')};
}

void decode_value(decoded_property& property, bool unterminated, fuzz_bytes& bytes) {
    switch (property.kind) {
    case korvex::kind_string:
        property.text = decode_text_8(bytes, unterminated);
        return;
    case korvex::kind_wstring:
        property.wtext = decode_text_16(bytes, unterminated);
        return;
    default:
        property.integer = bytes.i64();
        return;
    }
}

// One property, and whether it is its message's last.
bool decode_property(fuzz_bytes& bytes, decoded_property& property) {
    const std::uint8_t tag = bytes.u8();
    property.kind = kinds[tag & kind_bits];
    property.name = decode_name(tag, bytes);
    decode_value(property, (tag & unterminated_bit) != 0, bytes);
    return (tag & last_bit) != 0;
}

} // namespace

std::vector<decoded_property> decode_properties(fuzz_bytes& bytes) {
    std::vector<decoded_property> properties;
    bool last = false;
    while (!last && !bytes.empty())
        last = decode_property(bytes, properties.emplace_back());
    return properties;
}

std::vector<char> decode_text_8(fuzz_bytes& bytes, bool unterminated) {
    const std::vector<char> units = bytes.units8(bytes.u16());
    return exact_block(units, !unterminated || units.size() < longest_read_8);
}

std::vector<wchar_t> decode_text_16(fuzz_bytes& bytes, bool unterminated) {
    const std::vector<wchar_t> units = bytes.units16(bytes.u16());
    return exact_block(units, !unterminated || units.size() < longest_read_16);
}

const decoded_property* find_property(std::span<const decoded_property> properties,
                                      std::string_view name) {
    const auto found = std::find_if(properties.rbegin(), properties.rend(),
                                    [name](const decoded_property& p) { return p.name == name; });
    return found != properties.rend() ? &*found : nullptr;
}

} // namespace pk_fuzz
