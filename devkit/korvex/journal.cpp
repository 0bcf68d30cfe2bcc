#include "journal.h"

#include "this_library.h"

#include <algorithm>
#include <cstring>

namespace korvex_devkit {
namespace {

thread_local int delivery_depth = 0;

} // namespace

bool in_delivery() noexcept {
    return delivery_depth > 0;
}

delivery_scope::delivery_scope() noexcept {
    ++delivery_depth;
}

delivery_scope::~delivery_scope() {
    --delivery_depth;
}

void copy_name(char (&out)[korvex_name_capacity], const char* text) noexcept {
    out[0] = '\0';
    if (text == nullptr)
        return;
    const std::size_t length = ::strnlen(text, korvex_name_capacity - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

korvex_journal_entry make_entry(std::uint64_t message, korvex_op op, const char* name) noexcept {
    korvex_journal_entry entry{};
    entry.message = message;
    entry.op = op;
    copy_name(entry.name, name);
    entry.thread = current_thread_id();
    entry.on_delivery_thread = in_delivery() ? 1 : 0;
    return entry;
}

std::size_t journal::record(const korvex_journal_entry& entry) {
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= max_entries) {
        ++dropped_;
        return SIZE_MAX;
    }
    entries_.push_back(entry);
    return entries_.size() - 1;
}

void journal::update(std::size_t index, std::int64_t value, std::uint64_t reply) {
    const std::lock_guard lock(mutex_);
    if (index >= entries_.size())
        return;
    entries_[index].value = value;
    entries_[index].reply = reply;
}

std::size_t journal::copy(korvex_journal_entry* out, std::size_t first,
                          std::size_t capacity) const {
    const std::lock_guard lock(mutex_);
    if (out != nullptr && first < entries_.size()) {
        const std::size_t count = std::min(capacity, entries_.size() - first);
        std::copy_n(entries_.begin() + static_cast<std::ptrdiff_t>(first), count, out);
    }
    return entries_.size();
}

void journal::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
    dropped_ = 0;
}

void call_counters::count(korvex_call call) noexcept {
    const auto index = static_cast<std::size_t>(call);
    if (index < calls_.size())
        calls_[index].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t call_counters::get(std::int32_t call) const noexcept {
    if (call < 0 || static_cast<std::size_t>(call) >= calls_.size())
        return 0;
    return calls_[static_cast<std::size_t>(call)].load();
}

void call_counters::clear() noexcept {
    for (auto& call : calls_)
        call.store(0);
    misuse_.store(0);
}

// Made once and never destroyed: delivery threads may still run while the
// process ends.
journal& the_journal() {
    static auto* instance = new journal();
    return *instance;
}

call_counters& the_counters() {
    static auto* instance = new call_counters();
    return *instance;
}

} // namespace korvex_devkit
