#include "fuzz_message.h"

#include "exact_block.h"

#include <algorithm>
#include <functional>

namespace pk_fuzz {
namespace {

constexpr std::uint8_t answer_bit = 0x01;
constexpr std::uint8_t unterminated_bit = 0x02;

// A text as the bus takes one that it is given: up to its NUL, however far
// that is. Only a caller's check can keep this inside the caller's field.
template <typename Char>
std::vector<Char> given_text(const Char* value) {
    std::vector<Char> units;
    if (value != nullptr) {
        for (const Char* unit = value; *unit != Char{}; ++unit)
            units.push_back(*unit);
    }
    return exact_block(units, true);
}

// Not instrumented for coverage: libFuzzer would take the addresses that this
// compares for values worth trying, and one seed would no longer give the
// same run twice.
template <typename Char>
__attribute__((no_sanitize("coverage"))) bool inside(std::span<const Char> units,
                                                     const void* address) noexcept {
    const auto* begin = reinterpret_cast<const unsigned char*>(units.data());
    const auto* end = begin + units.size() * sizeof(Char);
    const auto* at = static_cast<const unsigned char*>(address);
    return std::less_equal<>()(begin, at) && std::less<>()(at, end);
}

bool holds_in(std::span<const decoded_property> properties, const void* address) noexcept {
    return std::any_of(properties.begin(), properties.end(), [address](const decoded_property& p) {
        return inside<char>(p.text, address) || inside<wchar_t>(p.wtext, address);
    });
}

template <typename Char>
bool holds_in(const std::deque<std::vector<Char>>& handed, const void* address) noexcept {
    return std::any_of(handed.begin(), handed.end(), [address](const std::vector<Char>& units) {
        return inside<Char>(units, address);
    });
}

std::vector<char> decode_text(fuzz_bytes& bytes, bool unterminated, char) {
    return decode_text_8(bytes, unterminated);
}

std::vector<wchar_t> decode_text(fuzz_bytes& bytes, bool unterminated, wchar_t) {
    return decode_text_16(bytes, unterminated);
}

} // namespace

const decoded_property* fuzz_message::property(std::string_view name) const {
    if (const decoded_property* set = find_property(set_, name))
        return set;
    return find_property(given_, name);
}

const decoded_property* fuzz_message::find(const char* name, std::int32_t kind) const {
    if (name == nullptr)
        return nullptr;
    const decoded_property* found = property(name);
    return found != nullptr && found->kind == kind ? found : nullptr;
}

void fuzz_message::put(decoded_property property) {
    set_.push_back(std::move(property));
}

message_answer& fuzz_message::note(message_call::op what, const char* name, std::int32_t kind) {
    calls_.push_back({what, name != nullptr ? name : "(null)", kind});
    return answered_.emplace_back();
}

template <typename Char>
std::span<const Char> fuzz_message::changed_text(std::deque<std::vector<Char>>& handed) {
    const std::uint8_t tag = answers_->u8();
    if ((tag & answer_bit) == 0)
        return {};
    return handed.emplace_back(decode_text(*answers_, (tag & unterminated_bit) != 0, Char{}));
}

std::int64_t fuzz_message::get_int(const char* name) {
    message_answer& answer = note(message_call::op::get_int, name);
    if (answers_ != nullptr) {
        answer.integer = answers_->i64();
    } else if (const decoded_property* found = find(name, korvex::kind_integer)) {
        answer.integer = found->integer;
    }
    return answer.integer;
}

void fuzz_message::set_int(const char* name, std::int64_t value) {
    note(message_call::op::set_int, name);
    if (name != nullptr)
        put({.name = name,
             .kind = korvex::kind_integer,
             .integer = value,
             .text = {},
             .wtext = {}});
}

const char* fuzz_message::get_string(const char* name) {
    message_answer& answer = note(message_call::op::get_string, name);
    if (answers_ != nullptr) {
        answer.text = changed_text(handed_8_);
    } else if (const decoded_property* found = find(name, korvex::kind_string)) {
        answer.text = found->text;
    }
    answer.present = answer.text.data() != nullptr;
    return answer.text.data();
}

void fuzz_message::set_string(const char* name, const char* value) {
    note(message_call::op::set_string, name);
    if (name != nullptr)
        put({.name = name,
             .kind = korvex::kind_string,
             .integer = 0,
             .text = given_text(value),
             .wtext = {}});
}

const wchar_t* fuzz_message::get_wstring(const char* name) {
    message_answer& answer = note(message_call::op::get_wstring, name);
    if (answers_ != nullptr) {
        answer.wtext = changed_text(handed_16_);
    } else if (const decoded_property* found = find(name, korvex::kind_wstring)) {
        answer.wtext = found->wtext;
    }
    answer.present = answer.wtext.data() != nullptr;
    return answer.wtext.data();
}

void fuzz_message::set_wstring(const char* name, const wchar_t* value) {
    note(message_call::op::set_wstring, name);
    if (name != nullptr)
        put({.name = name,
             .kind = korvex::kind_wstring,
             .integer = 0,
             .text = {},
             .wtext = given_text(value)});
}

bool fuzz_message::has_property(const char* name, std::int32_t kind) {
    message_answer& answer = note(message_call::op::has_property, name, kind);
    answer.present =
        answers_ != nullptr ? (answers_->u8() & answer_bit) != 0 : find(name, kind) != nullptr;
    return answer.present;
}

void fuzz_message::prepare() {
    note(message_call::op::prepare, nullptr);
}

void fuzz_message::add_ref() {
    note(message_call::op::add_ref, nullptr);
}

void fuzz_message::release() {
    note(message_call::op::release, nullptr);
}

bool fuzz_message::holds(const void* address) const noexcept {
    return holds_in(given_, address) || holds_in(set_, address) || holds_in(handed_8_, address) ||
           holds_in(handed_16_, address);
}

} // namespace pk_fuzz
