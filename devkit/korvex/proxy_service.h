#pragma once

// The simulated proxy service: answers the reading requests from its state,
// applies the changing ones and says what changed in notifications. It keeps
// one record of proxy server settings for all proxy types, and keeps every
// integer as the 64-bit value it was given or seeded with.
//
// No threads here: the bus calls handle() on its service thread.

#include "devkit_message.h"
#include "korvex_control.h"

#include <mutex>
#include <vector>

namespace korvex_devkit {

struct service_output {
    devkit_message* reply = nullptr;            // one reference, for the sender
    std::vector<devkit_message*> notifications; // one reference each, for the bus
};

class proxy_service {
public:
    void seed(const korvex_service_state& state);
    [[nodiscard]] korvex_service_state state() const;
    void clear();

    // Reads one request; builds the reply when `wants_reply`.
    [[nodiscard]] service_output handle(const devkit_message& request, bool wants_reply);

private:
    void answer(const std::string& method, devkit_message& reply);
    void apply(const std::string& method, const devkit_message& request, service_output& out);

    mutable std::mutex mutex_;
    korvex_service_state state_{}; // guarded by mutex_
};

proxy_service& the_service();

// A new message (one reference) carrying the envelope "module" = "proxy",
// "version" = 1 and, when not null, "method".
[[nodiscard]] devkit_message* make_envelope(std::int32_t origin, const char* method);

} // namespace korvex_devkit
