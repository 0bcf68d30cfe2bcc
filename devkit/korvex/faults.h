#pragma once

// The faults a test arms: each makes the next matching calls of one step
// fail, for a number of calls or until cleared.

#include "korvex_control.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvex_devkit {

struct armed_fault {
    std::int32_t step = 0;
    std::int32_t code = 0;
    std::string property;
    std::int32_t kind = 0;
    std::uint32_t length = 0;
    std::uint32_t remaining = 0; // 0: until cleared
};

class fault_table {
public:
    void arm(const korvex_fault& fault);
    void clear();
    [[nodiscard]] std::uint32_t pending() const;

    // Uses up one call of the first armed fault of this step.
    [[nodiscard]] std::optional<armed_fault> take(korvex_step step);
    // The same for the reply steps, among the faults naming `property`.
    [[nodiscard]] std::optional<armed_fault> take_reply(const char* property);

private:
    template <typename Matches>
    std::optional<armed_fault> take_first(Matches matches);

    mutable std::mutex mutex_;
    std::vector<armed_fault> armed_;
};

fault_table& the_faults();

} // namespace korvex_devkit
