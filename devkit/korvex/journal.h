#pragma once

// What the devkit bus records for tests: the journal of calls on messages,
// the count of each bus call, the calls on freed messages. All thread-safe:
// clients call from their threads and the bus from its delivery threads.

#include "korvex_control.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvex_devkit {

// True on a delivery thread while it runs a subscriber's callback.
[[nodiscard]] bool in_delivery() noexcept;

// Marks the calling thread as delivering for its lifetime.
class [[nodiscard]] delivery_scope {
public:
    delivery_scope() noexcept;
    ~delivery_scope();
    delivery_scope(const delivery_scope&) = delete;
    delivery_scope& operator=(const delivery_scope&) = delete;
};

// An entry with the caller's thread and delivery flag filled in.
[[nodiscard]] korvex_journal_entry make_entry(std::uint64_t message, korvex_op op,
                                              const char* name) noexcept;

void copy_name(char (&out)[korvex_name_capacity], const char* text) noexcept;

class journal {
public:
    // The index of the entry, for a later completion by update().
    std::size_t record(const korvex_journal_entry& entry);
    void update(std::size_t index, std::int64_t value, std::uint64_t reply);
    std::size_t copy(korvex_journal_entry* out, std::size_t first, std::size_t capacity) const;
    void clear();

private:
    // A bound, so that a long run cannot exhaust memory; later entries are
    // dropped.
    static constexpr std::size_t max_entries = 100000;

    mutable std::mutex mutex_;
    std::vector<korvex_journal_entry> entries_;
    std::size_t dropped_ = 0;
};

class call_counters {
public:
    void count(korvex_call call) noexcept;
    [[nodiscard]] std::uint64_t get(std::int32_t call) const noexcept;
    void misuse() noexcept { misuse_.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t misuses() const noexcept { return misuse_.load(); }
    void clear() noexcept;

private:
    std::array<std::atomic<std::uint64_t>, 16> calls_{};
    std::atomic<std::uint64_t> misuse_{0};
};

journal& the_journal();
call_counters& the_counters();

} // namespace korvex_devkit
