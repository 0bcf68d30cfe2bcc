#pragma once

// What a client must make of a message pushed on its channel, worked out
// from the notification rules alone (not from the library's code), so that
// random messages can be checked against it:
//
//   - ignored: "module" is not exactly the 8-bit text "proxy", or "method" is
//     not an 8-bit text equal to one of the four notification names; nothing
//     is logged, nobody is called.
//   - refused: a property the notification needs is absent or of another
//     kind ("Property not found: <name>", the first one in the order the
//     notification tests them; "proxy_changed" tests all six before it reads
//     any), a "type" above 2 or a "state" above 1 once narrowed to its low 32
//     bits taken as unsigned ("Invalid proxy type: <signed value>",
//     "Invalid proxy usage state: <signed value>"), or, for "proxy_changed",
//     a text of 260 units or more, which does not fit its proxy_set field
//     with the NUL ("Property too long: <name>", tested ip, user_name,
//     password in that order).
//   - delivered: the observers get the narrowed values; "proxy_changed" has
//     no range check and fills a fresh record.
//
// The message is the list of set calls that built it: a name set again
// keeps the later value and kind.

#include "message_generator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pk_test {

// One call an observer gets: the event as pk_test::observed names it
// ("settings", "type", "state", "proxy"), its value, and for "proxy" the
// record's fields, texts copied out.
struct observer_call {
    std::string event;
    std::int32_t value = 0;
    std::uint32_t id = 0;
    std::uint32_t port = 0;
    std::wstring ip;
    std::wstring user_name;
    std::wstring password;

    friend bool operator==(const observer_call&, const observer_call&) = default;
};

struct prediction {
    enum class outcome { ignored, refused, delivered };
    outcome result = outcome::ignored;

    // Recognised messages: the method text and the handler that logs.
    std::string method;
    std::wstring handler; // "on_proxy_type_changed", ...

    // refused: the failure line.
    std::wstring failure;

    // delivered: what the observers get, and the data line that client_core
    // writes before its fan-out (none for "settings").
    observer_call call;
    std::wstring core_data_line;
};

[[nodiscard]] prediction predict(const generated_message& message);

// The lines (other than trace lines) that one client writes for the
// message, each as "<level> proxy_korvex::<client>::<function>: <text>",
// with client "client_app" or "client_core".
[[nodiscard]] std::vector<std::wstring> predicted_lines(const prediction& p,
                                                        const std::wstring& client);

} // namespace pk_test
