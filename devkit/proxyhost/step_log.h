#pragma once

// The set-up and tear-down steps as the host prints them: which plug-in,
// which call, what it returned, one line per step as soon as it is done (so
// that with --trace the library's lines for a step stand right above it).
// A step whose result is not the one a working library gives is marked
// "unexpected" and counted.

#include <string>

namespace proxyhost {

class step_log {
public:
    // Prints the column headings.
    step_log();

    void expected(const std::string& plugin, const std::string& call, const std::string& result);
    void unexpected(const std::string& plugin, const std::string& call, const std::string& result);
    void record(bool as_expected, const std::string& plugin, const std::string& call,
                const std::string& result);

    [[nodiscard]] int unexpected_count() const noexcept { return unexpected_; }

private:
    int unexpected_ = 0;
};

} // namespace proxyhost
