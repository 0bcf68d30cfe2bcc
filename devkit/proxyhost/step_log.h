#pragma once

// The table of set-up and tear-down steps that the host prints: which
// plug-in, which call, what it returned. A step whose result is not the one
// a working library gives is marked "unexpected" and counted.

#include "output.h"

#include <string>

namespace proxyhost {

class step_log {
public:
    step_log();

    void expected(const std::string& plugin, const std::string& call, const std::string& result);
    void unexpected(const std::string& plugin, const std::string& call, const std::string& result);
    void record(bool as_expected, const std::string& plugin, const std::string& call,
                const std::string& result);

    [[nodiscard]] int unexpected_count() const noexcept { return unexpected_; }
    void print() const { rows_.print(); }

private:
    table rows_;
    int unexpected_ = 0;
};

} // namespace proxyhost
