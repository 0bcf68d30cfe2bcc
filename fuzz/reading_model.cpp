#include "reading_model.h"

#include "fuzz_check.h"

#include "korvex/korvex.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace pk_fuzz {
namespace {

template <typename Char>
std::size_t before_nul(const std::vector<Char>& units) {
    return static_cast<std::size_t>(std::find(units.begin(), units.end(), Char{}) - units.begin());
}

const decoded_property* of_kind(std::span<const decoded_property> properties, std::string_view name,
                                std::int32_t kind) {
    const decoded_property* found = find_property(properties, name);
    return found != nullptr && found->kind == kind ? found : nullptr;
}

// A field holds the expected units and then its NUL.
bool holds_text(const wchar_t (&field)[proxy_korvex::proxy_text_capacity],
                const std::vector<wchar_t>& units) {
    return units.size() < proxy_korvex::proxy_text_capacity &&
           std::equal(units.begin(), units.end(), field) && field[units.size()] == L'\0';
}

} // namespace

std::optional<std::int64_t> integer_of(std::span<const decoded_property> properties,
                                       std::string_view name) {
    const decoded_property* found = of_kind(properties, name, korvex::kind_integer);
    if (found == nullptr)
        return std::nullopt;
    return found->integer;
}

text_reading text_of(std::span<const decoded_property> properties, std::string_view name) {
    const decoded_property* found = of_kind(properties, name, korvex::kind_wstring);
    if (found == nullptr)
        return {read_status::missing, {}};
    const std::size_t length = before_nul(found->wtext);
    if (length >= proxy_korvex::proxy_text_capacity)
        return {read_status::too_long, {}};
    return {read_status::ok, {found->wtext.begin(), found->wtext.begin() + length}};
}

std::optional<std::string_view> string_of(std::span<const decoded_property> properties,
                                          std::string_view name) {
    const decoded_property* found = of_kind(properties, name, korvex::kind_string);
    if (found == nullptr)
        return std::nullopt;
    return std::string_view(found->text.data(), before_nul(found->text));
}

void read_record_texts(std::span<const decoded_property> properties, bool tested_each,
                       record_reading& reading) {
    const std::array<std::pair<std::string_view, std::vector<wchar_t>*>, 3> texts{{
        {"ip", &reading.ip},
        {"user_name", &reading.user_name},
        {"password", &reading.password},
    }};
    for (const auto& [name, units] : texts) {
        text_reading text = text_of(properties, name);
        if (tested_each)
            reading.calls.push_back(has_call(name, korvex::kind_wstring));
        if (text.outcome != read_status::missing)
            reading.calls.push_back(get_call(name, korvex::kind_wstring));
        if (text.outcome != read_status::ok) {
            reading.outcome = text.outcome;
            reading.failed = name;
            return;
        }
        *units = std::move(text.units);
    }
}

message_call has_call(std::string_view name, std::int32_t kind) {
    return {message_call::op::has_property, std::string(name), kind};
}

message_call get_call(std::string_view name, std::int32_t kind) {
    switch (kind) {
    case korvex::kind_integer:
        return {message_call::op::get_int, std::string(name)};
    case korvex::kind_string:
        return {message_call::op::get_string, std::string(name)};
    default:
        return {message_call::op::get_wstring, std::string(name)};
    }
}

void expect_result(const proxy_korvex::protocol::read_result& got, read_status outcome,
                   std::string_view failed, const char* what) {
    expect(got.outcome == outcome, what);
    if (outcome != read_status::ok)
        expect(got.property != nullptr && failed == got.property, what);
}

void expect_record(const proxy_korvex::proxy_set& got, const record_reading& expected,
                   const char* what) {
    expect(got.id == expected.id && got.port == expected.port, what);
    expect(holds_text(got.ipAdr, expected.ip), what);
    expect(holds_text(got.user_name, expected.user_name), what);
    expect(holds_text(got.password, expected.password), what);
}

} // namespace pk_fuzz
