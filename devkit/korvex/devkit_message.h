#pragma once

// The devkit bus's message: named properties of three kinds, a reference
// count, and the journal of every call made on it through korvex::message.
//
// Two kinds of references: those handed to callers (create_message, a reply)
// go through add_ref/release and are journaled; those the bus holds while a
// message waits for delivery or for the service (retain/drop) are not, so
// the journal shows what the clients did. Both count as live references.
//
// A message whose last reference went is kept as a tombstone for a while:
// calls on it are counted as misuse instead of touching freed memory.

#include "growing_text.h"
#include "korvex_control.h"

#include "korvex/korvex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvex_devkit {

class devkit_message final : public korvex::message {
public:
    // A new message with one reference for the caller.
    // `flags`: create_message's argument, journaled with the creation.
    [[nodiscard]] static devkit_message* create(std::int32_t origin, std::int32_t flags = 0);
    // A message of korvex_control_push_properties holding `properties` in
    // their order, with one reference for the caller; null, and nothing
    // made, when one of them is refused (see there for what is read).
    [[nodiscard]] static devkit_message* create_pushed(std::span<const korvex_property> properties);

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

    // The bus's own references.
    void retain() noexcept;
    void drop() noexcept;

    [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
    [[nodiscard]] bool prepared() const noexcept { return prepared_.load(); }
    [[nodiscard]] bool freed() const noexcept { return freed_.load(); }
    [[nodiscard]] std::int32_t references() const noexcept { return refs_.load(); }

    // Unjournaled access for the bus and the service.
    [[nodiscard]] std::optional<std::int64_t> integer(const char* name) const;
    [[nodiscard]] std::optional<std::string> text(const char* name) const;
    [[nodiscard]] std::optional<std::wstring> wtext(const char* name) const;
    void put_int(const char* name, std::int64_t value);
    void put_string(const char* name, const char* value);
    void put_wstring(const char* name, const wchar_t* value);
    void put(const korvex_property& given);
    [[nodiscard]] std::vector<korvex_property> snapshot() const;

    devkit_message(const devkit_message&) = delete;
    devkit_message& operator=(const devkit_message&) = delete;
    ~devkit_message();

private:
    struct property {
        std::string name;
        std::int32_t kind = 0;
        std::int64_t integer = 0;
        std::string text;
        std::wstring wtext;
        // The copies handed out while growing texts are on, one per call
        // (each reader's text grows under that reader alone), kept until
        // the property is set again.
        std::vector<std::unique_ptr<growing_text>> handed;
    };

    // What get_string or get_wstring hands out for a text property.
    template <typename Char>
    static const Char* handed_out(property& p, const std::basic_string<Char>& text);

    devkit_message() noexcept = default;

    [[nodiscard]] const property* find(const char* name) const;
    [[nodiscard]] property* find(const char* name);
    property& slot(const char* name);
    // Journals a call; false when the message is already freed (then the
    // call is misuse and does nothing else).
    bool note(korvex_op op, const char* name, std::int32_t kind = 0, std::int64_t value = 0,
              const char* text = nullptr) const;
    void unreference() noexcept;
    void free() noexcept;

    std::uint64_t id_ = 0; // set once by create, before anyone else sees it
    std::atomic<std::int32_t> refs_{1};
    std::atomic<bool> prepared_{false};
    std::atomic<bool> freed_{false};
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<property>> properties_; // guarded by mutex_
};

// Owns one of the bus's own references to a message and drops it at the end.
struct drop_reference {
    void operator()(devkit_message* message) const noexcept { message->drop(); }
};
using bus_reference = std::unique_ptr<devkit_message, drop_reference>;

// The messages the bus knows, for the control functions.
class message_registry {
public:
    // The live message at this address, or null.
    [[nodiscard]] devkit_message* find_live(const void* address) const;
    [[nodiscard]] std::int64_t live_references() const noexcept { return live_refs_.load(); }
    [[nodiscard]] std::int64_t live_messages() const noexcept { return live_messages_.load(); }

private:
    friend class devkit_message;
    std::uint64_t add(devkit_message* message);
    void retire(devkit_message* message) noexcept;
    void referenced() noexcept { live_refs_.fetch_add(1); }
    void unreferenced() noexcept { live_refs_.fetch_sub(1); }

    static constexpr std::size_t max_tombstones = 65536;

    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::unordered_set<const void*> live_;
    std::vector<std::unique_ptr<devkit_message>> tombstones_; // a ring
    std::size_t next_tombstone_ = 0;
    std::atomic<std::int64_t> live_refs_{0};
    std::atomic<std::int64_t> live_messages_{0};
};

message_registry& the_registry();

} // namespace korvex_devkit
