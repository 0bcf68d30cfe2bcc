#pragma once

// A bus message for the fuzz targets, in one of two ways.
//
// Consistent: over decoded properties, as the bus's messages behave
// (korvex/korvex.h, and the devkit bus's message): has_property is true only
// for a property of that name and kind; get_int gives 0 and get_string and
// get_wstring null for a property that is absent or of another kind; a text
// handed out stays valid while the message lives and the property is not
// set again. The texts handed out are the decoded blocks themselves, so
// AddressSanitizer sees any read past one; the decoded properties must
// outlive the message.
//
// Changing: every has_property and get_* is answered afresh from the
// fuzzer's bytes, whatever was answered before, as a bus whose message
// another subscriber changes meanwhile, or a faulty bus, may answer: a
// property present and then null, of one kind and then another, one text
// and then another of another length. Each answer, from the bytes in turn:
//
//   has_property  one byte: bit 0 the answer
//   get_int       8 bytes, little-endian
//   get_string,   one byte: bit 0 clear null, set a text: bit 1 "no NUL
//   get_wstring   after the text", then the text as a property's value
//                 (decoded_properties.h)
//
// what is missing at the end reading as zero (false, 0, null). A text handed
// out lies in a block of exactly its size, which the message keeps while it
// lives. What set_* stores a consistent message answers from then on; a
// changing one answers from the bytes all the same (property() shows it).
//
// Every call is journaled with what it was answered, for the models that
// follow a reader's calls and the answers that it saw.

#include "decoded_properties.h"
#include "fuzz_bytes.h"

#include "korvex/korvex.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pk_fuzz {

struct message_call {
    enum class op {
        has_property,
        get_int,
        get_string,
        get_wstring,
        set_int,
        set_string,
        set_wstring,
        prepare,
        add_ref,
        release
    };
    op what;
    std::string name;
    std::int32_t kind = 0; // has_property's kind; 0 for the others

    bool operator==(const message_call&) const = default;
};

// What a call was answered: has_property's answer in `present`, get_int's
// value in `integer`, and the block that get_string or get_wstring handed out
// (its units, then its NUL when it has one; empty for null) in `text` or
// `wtext`, with `present` true when that was not null.
struct message_answer {
    bool present = false;
    std::int64_t integer = 0;
    std::span<const char> text;
    std::span<const wchar_t> wtext;
};

class fuzz_message final : public korvex::message {
public:
    // Consistent, over `given`.
    explicit fuzz_message(std::span<const decoded_property> given = {}) noexcept : given_(given) {}
    // Changing, answering from `answers`, which must outlive the message.
    explicit fuzz_message(fuzz_bytes& answers) noexcept : answers_(&answers) {}
    fuzz_message(const fuzz_message&) = delete;
    fuzz_message& operator=(const fuzz_message&) = delete;
    ~fuzz_message() = default;

    std::int64_t get_int(const char* name) override;
    void set_int(const char* name, std::int64_t value) override;
    const char* get_string(const char* name) override;
    void set_string(const char* name, const char* value) override;
    const wchar_t* get_wstring(const char* name) override;
    void set_wstring(const char* name, const wchar_t* value) override;
    bool has_property(const char* name, std::int32_t kind) override;
    void prepare() override;
    void add_ref() override;
    void release() override;

    [[nodiscard]] const std::vector<message_call>& calls() const noexcept { return calls_; }
    // One for each call, in the same order.
    [[nodiscard]] const std::vector<message_answer>& answers() const noexcept { return answered_; }
    // What the message holds under `name` now, or null.
    [[nodiscard]] const decoded_property* property(std::string_view name) const;
    // True when `address` lies inside a text that the message hands out.
    [[nodiscard]] bool holds(const void* address) const noexcept;

private:
    [[nodiscard]] const decoded_property* find(const char* name, std::int32_t kind) const;
    void put(decoded_property property);
    message_answer& note(message_call::op what, const char* name, std::int32_t kind = 0);
    // The next text answer of a changing message, kept in `handed`.
    template <typename Char>
    std::span<const Char> changed_text(std::deque<std::vector<Char>>& handed);

    std::span<const decoded_property> given_;
    fuzz_bytes* answers_ = nullptr;              // a changing message's answers
    std::vector<decoded_property> set_;          // by set_*, before what was given
    std::deque<std::vector<char>> handed_8_;     // a changing message's texts
    std::deque<std::vector<wchar_t>> handed_16_; // likewise
    std::vector<message_call> calls_;
    std::vector<message_answer> answered_;
};

} // namespace pk_fuzz
