#pragma once

// Builds messages on the devkit bus and pushes them to a channel's
// subscribers, as the proxy service's notifications arrive.

#include "bus/korvex.h"

#include <korvex_control.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pk_test {

// One property: an integer, an 8-bit text or a UTF-16 text.
struct property {
    std::string name;
    std::variant<std::int64_t, std::string, std::wstring> value;
};

// The devkit bus's whole journal, oldest first.
inline std::vector<korvex_journal_entry> journal_entries() {
    std::vector<korvex_journal_entry> entries(korvex_control_journal(nullptr, 0, 0));
    entries.resize(korvex_control_journal(entries.data(), 0, entries.size()));
    return entries;
}

inline korvex::bus& devkit_bus() {
    return *static_cast<korvex::bus*>(korvex_control_bus());
}

// Pushes a message holding `properties` in their order; the reference this
// function took is released again.
inline void push(const std::vector<property>& properties, const char* channel = "proxy") {
    korvex::message* message = devkit_bus().api()->create_message(0);
    for (const property& p : properties) {
        if (const auto* integer = std::get_if<std::int64_t>(&p.value))
            message->set_int(p.name.c_str(), *integer);
        else if (const auto* text = std::get_if<std::string>(&p.value))
            message->set_string(p.name.c_str(), text->c_str());
        else
            message->set_wstring(p.name.c_str(), std::get<std::wstring>(p.value).c_str());
    }
    korvex_control_push(channel, message);
    message->release();
}

// A notification with the service's envelope, then `properties`.
inline void push_notification(const char* method, std::vector<property> properties = {}) {
    std::vector<property> all = {{"module", std::string("proxy")},
                                 {"version", std::int64_t{1}},
                                 {"method", std::string(method)}};
    all.insert(all.end(), properties.begin(), properties.end());
    push(all);
    korvex_control_flush();
}

// The last request the service received, by name.
struct request_seen {
    korvex_request_info info{};
    std::vector<korvex_property> properties;

    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const korvex_property& p : properties)
            out.emplace_back(p.name);
        return out;
    }
    [[nodiscard]] const korvex_property* find(const char* name) const {
        for (const korvex_property& p : properties)
            if (std::string(p.name) == name)
                return &p;
        return nullptr;
    }
};

inline request_seen last_request() {
    request_seen seen;
    seen.properties.resize(32);
    const std::uint32_t count = korvex_control_last_request(&seen.info, seen.properties.data(), 32);
    seen.properties.resize(count < 32 ? count : 32);
    return seen;
}

} // namespace pk_test
