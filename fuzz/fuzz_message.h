#pragma once

// A bus message over decoded properties, as the bus's messages behave
// (korvex/korvex.h, and the devkit bus's message): has_property is true only
// for a property of that name and kind; get_int gives 0 and get_string and
// get_wstring null for a property that is absent or of another kind; a text
// handed out stays valid while the message lives and the property is not
// set again. The texts handed out are the decoded blocks themselves, so
// AddressSanitizer sees any read past one; the decoded properties must
// outlive the message.
//
// Every call is journaled, for the targets that check the order in which
// a reader asks for properties.

#include "decoded_properties.h"

#include "korvex/korvex.h"

#include <cstdint>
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

class fuzz_message final : public korvex::message {
public:
    explicit fuzz_message(std::span<const decoded_property> given = {}) noexcept : given_(given) {}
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
    // What the message holds under `name` now, or null.
    [[nodiscard]] const decoded_property* property(std::string_view name) const;
    // True when `address` lies inside a text that the message hands out.
    [[nodiscard]] bool holds(const void* address) const noexcept;

private:
    [[nodiscard]] const decoded_property* find(const char* name, std::int32_t kind) const;
    void put(decoded_property property);
    void note(message_call::op what, const char* name, std::int32_t kind = 0);

    std::span<const decoded_property> given_;
    std::vector<decoded_property> set_; // by set_*, before what was given
    std::vector<message_call> calls_;
};

} // namespace pk_fuzz
