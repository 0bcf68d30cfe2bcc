#include "faults.h"

#include <algorithm>

namespace korvex_devkit {

void fault_table::arm(const korvex_fault& fault) {
    armed_fault entry;
    entry.step = fault.step;
    entry.code = fault.code;
    entry.property = fault.property != nullptr ? fault.property : "";
    entry.kind = fault.kind;
    entry.length = fault.length;
    entry.remaining = fault.times;
    const std::lock_guard lock(mutex_);
    armed_.push_back(std::move(entry));
}

void fault_table::clear() {
    const std::lock_guard lock(mutex_);
    armed_.clear();
}

std::uint32_t fault_table::pending() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(armed_.size());
}

template <typename Matches>
std::optional<armed_fault> fault_table::take_first(Matches matches) {
    const std::lock_guard lock(mutex_);
    const auto found = std::find_if(armed_.begin(), armed_.end(), matches);
    if (found == armed_.end())
        return std::nullopt;
    armed_fault result = *found;
    if (found->remaining == 1)
        armed_.erase(found);
    else if (found->remaining > 1)
        --found->remaining;
    return result;
}

std::optional<armed_fault> fault_table::take(korvex_step step) {
    return take_first([step](const armed_fault& f) { return f.step == step; });
}

std::optional<armed_fault> fault_table::take_reply(const char* property) {
    return take_first([property](const armed_fault& f) {
        const bool reply_step = f.step == korvex_step_reply_without ||
                                f.step == korvex_step_reply_wrong_kind ||
                                f.step == korvex_step_reply_too_long;
        return reply_step && f.property == property;
    });
}

fault_table& the_faults() {
    static auto* instance = new fault_table();
    return *instance;
}

} // namespace korvex_devkit
