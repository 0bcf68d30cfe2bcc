#pragma once

// The failure lines (level 4) that proxy_korvex.dll wrote through the devkit
// logging library since the last look: how the host sees why a notification
// was refused without switching the whole trace on.

#include <string>
#include <vector>

namespace proxyhost {

struct library_line {
    std::string function; // the operation, "proxy_korvex::" left out
    std::string text;
};

class library_log {
public:
    // New failure lines since the last call, oldest first.
    [[nodiscard]] std::vector<library_line> take_failures();

    // Clears the logging library's records once everything has been read,
    // so that a long session does not pile them up. Only call it when no
    // thread can be writing (after a flush of the bus, between commands).
    void forget();

private:
    int next_ = 0;
};

} // namespace proxyhost
