#pragma once

// The plain model of what the protocol's readers promise, and the checks of
// a reader's outputs against it. Shared by the targets that read
// notifications and replies; each target puts its readers' order of
// properties together itself.
//
// The model follows what the message answered, call by call (answered_calls),
// not what it holds: a changing message answers each call afresh, and a
// reader is held to the answers that it was given. Whatever they are, a
// reader asks for each property in the promised order and for each text
// once, stores in each field one text that it was handed, whole and
// terminated inside the field, and leaves its outputs as they were when it
// fails.

#include "fuzz_check.h"
#include "fuzz_message.h"

#include "bus/proxy_protocol.h"

#include <proxy_korvex/proxy_set.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pk_fuzz {

using read_status = proxy_korvex::protocol::read_result::status;

// The two fillings that the outputs of a run's two hosts start from, so that
// an output written on a failure differs from at least one of them.
inline constexpr std::uint8_t output_fillings[] = {0xA5, 0x5A};

// A 16-bit text as a reader takes the block handed out: missing when null;
// too long when it has proxy_text_capacity units or more before its first
// NUL (or before its end, when it has none); else the units before that
// NUL.
struct text_reading {
    read_status outcome = read_status::ok;
    std::vector<wchar_t> units;
};
[[nodiscard]] text_reading text_of(const message_answer& answer);

// The 8-bit text handed out before its first NUL (or its end), or nothing
// for null.
[[nodiscard]] std::optional<std::string_view> string_of(const message_answer& answer);

[[nodiscard]] constexpr std::uint32_t low_32(std::int64_t value) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
}

// A reader's calls on a message, walked in the order that it promised: each
// step is the call that the reader must have made next, and gives what the
// message answered it. A call other than the promised one, or one more at
// the end, is a broken promise: `what`. The walk starts at the call
// `from`: a reader that ran after another on the same message (the handler
// of a notification after its recogniser) is held to its own calls only.
class answered_calls {
public:
    answered_calls(const fuzz_message& message, const char* what, std::size_t from = 0) noexcept
        : message_(message), what_(what), at_(from) {}

    [[nodiscard]] bool has(std::string_view name, std::int32_t kind);
    [[nodiscard]] std::int64_t get_int(std::string_view name);
    [[nodiscard]] text_reading get_wstring(std::string_view name);
    // The reader asked for nothing more.
    void end() const;
    // The calls after those walked so far: what a caller of the reader did
    // with the message afterwards (a release of a reply).
    [[nodiscard]] std::span<const message_call> rest() const noexcept {
        return std::span(message_.calls()).subspan(at_);
    }

private:
    const message_answer& next(message_call::op what, std::string_view name, std::int32_t kind = 0);

    const fuzz_message& message_;
    const char* what_;
    std::size_t at_ = 0;
};

// What reading a whole record should give.
struct record_reading {
    read_status outcome = read_status::ok;
    std::string_view failed; // the property that failed
    std::uint32_t id = 0;
    std::uint32_t port = 0;
    std::vector<wchar_t> ip;
    std::vector<wchar_t> user_name;
    std::vector<wchar_t> password;

    void fail(read_status status, std::string_view property) noexcept {
        outcome = status;
        failed = property;
    }
};

// The record's three texts, read as a reader reads them into `reading`, in
// their order: each one tested with has_property first when `tested_each`,
// then got once; the first that is missing or too long ends the reading
// with its outcome.
void read_record_texts(answered_calls& calls, bool tested_each, record_reading& reading);

// read_proxy_record (a get_proxy reply): each property tested and read
// before the next is tested, the integers, then the texts, the first one
// missing or too long ending the read.
record_reading model_read_proxy_record(answered_calls& calls);

// read_proxy_changed: every property present before any is read; then the
// integers (the type into `type`), then the texts in their order, each
// once, the first one missing (null after all) or too long ending the read.
record_reading model_proxy_changed(answered_calls& calls, std::int32_t& type);

// A reader's result: its outcome, and on a failure the property it names.
void expect_result(const proxy_korvex::protocol::read_result& got, read_status outcome,
                   std::string_view failed, const char* what);
// A record that a reader filled: the integers, and each text with its NUL
// inside its field.
void expect_record(const proxy_korvex::proxy_set& got, const record_reading& expected,
                   const char* what);

// Every byte of an output set to `filling`. Not for bool, which has two
// values only.
template <typename Output>
void fill(Output& output, std::uint8_t filling) noexcept {
    static_assert(std::is_trivially_copyable_v<Output> && !std::is_same_v<Output, bool>);
    std::memset(&output, filling, sizeof output);
}

// The bytes of an output before a reader ran, to tell afterwards whether it
// wrote any (a failed reader must leave its outputs as it found them).
template <typename Output>
class output_bytes {
public:
    explicit output_bytes(const Output& output) noexcept {
        static_assert(std::is_trivially_copyable_v<Output>);
        std::memcpy(bytes_.data(), &output, sizeof output);
    }
    [[nodiscard]] bool unchanged(const Output& output) const noexcept {
        return std::memcmp(bytes_.data(), &output, sizeof output) == 0;
    }

private:
    std::array<unsigned char, sizeof(Output)> bytes_{};
};

} // namespace pk_fuzz
