#pragma once

// Pushes messages of plain values to a channel's subscribers, as the proxy
// service's notifications arrive, through the devkit bus's public control
// functions alone.

#include <korvex_control.h>
#include <korvex_property_fill.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pk_test {

// One property: an integer, an 8-bit text or a UTF-16 text.
struct property {
    std::string name;
    korvex_devkit::property_value value;
};

// The devkit bus's whole journal, oldest first.
inline std::vector<korvex_journal_entry> journal_entries() {
    std::vector<korvex_journal_entry> entries(korvex_control_journal(nullptr, 0, 0));
    entries.resize(korvex_control_journal(entries.data(), 0, entries.size()));
    return entries;
}

// `p` as korvex_control_push_properties takes it.
inline korvex_property control_property(const property& p) {
    korvex_property out{};
    const bool fits = korvex_devkit::fill_property(out, p.name, p.value);
    if (!fits)
        ADD_FAILURE() << "property " << p.name << " does not fit in a korvex_property";
    return out;
}

// All of `properties`, in their order, as the control functions take them.
inline std::vector<korvex_property> control_properties(const std::vector<property>& properties) {
    std::vector<korvex_property> given;
    given.reserve(properties.size());
    for (const property& p : properties)
        given.push_back(control_property(p));
    return given;
}

// Pushes a message holding `properties` in their order.
inline void push(const std::vector<property>& properties, const char* channel = "proxy") {
    const std::vector<korvex_property> given = control_properties(properties);
    const std::int32_t result = korvex_control_push_properties(
        channel, given.data(), static_cast<std::uint32_t>(given.size()));
    if (result != 0)
        ADD_FAILURE() << "korvex_control_push_properties gave " << result;
}

// The properties of a notification: the service's envelope, then `own`.
inline std::vector<property> notification(const char* method, std::vector<property> own = {}) {
    std::vector<property> all = {{"module", std::string("proxy")},
                                 {"version", std::int64_t{1}},
                                 {"method", std::string(method)}};
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

// Pushes that notification and waits until it has been delivered.
inline void push_notification(const char* method, std::vector<property> properties = {}) {
    push(notification(method, std::move(properties)));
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
