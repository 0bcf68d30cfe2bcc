#pragma once

// Owns one reference to a bus message and releases it when it goes, also
// when an exception passes.

#include "korvex/korvex.h"

#include <utility>

namespace korvex {

class message_ref {
public:
    message_ref() noexcept = default;
    // Adopts a reference the caller already holds (create_message, a reply).
    explicit message_ref(message* adopted) noexcept : message_(adopted) {}
    ~message_ref() { reset(); }

    message_ref(const message_ref&) = delete;
    message_ref& operator=(const message_ref&) = delete;
    message_ref(message_ref&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
    message_ref& operator=(message_ref&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.message_, nullptr));
        return *this;
    }

    [[nodiscard]] message* get() const noexcept { return message_; }
    message* operator->() const noexcept { return message_; }
    message& operator*() const noexcept { return *message_; }
    explicit operator bool() const noexcept { return message_ != nullptr; }

    // For out-parameters such as send's reply: drops what is held and
    // hands out the slot, whose content this owner then holds.
    [[nodiscard]] message** put() noexcept {
        reset();
        return &message_;
    }

    void reset(message* adopted = nullptr) noexcept {
        if (message* old = std::exchange(message_, adopted))
            old->release();
    }

private:
    message* message_ = nullptr;
};

} // namespace korvex
