#pragma once

// The sample host's commands. One line is one command; `#` starts a comment
// and `##` a heading that is printed, so that a script can explain each step
// to its reader. Commands that change something flush the bus afterwards,
// and wait for the requests that the observers handed to the relay meanwhile
// (`relay`), so the notifications they caused, and those requests, are
// printed right after their result.
//
// `expect ...` lines check what the previous command brought (its result
// codes, the notifications, the relayed requests, the library's failure
// lines). They print nothing when the check holds and an "unexpected:" line
// when it does not.

#include "input.h"
#include "library_log.h"
#include "notification_queue.h"
#include "observer_answers.h"
#include "plugin_session.h"

#include <cstdint>
#include <string>
#include <vector>

namespace proxyhost {

struct run_totals {
    int commands = 0;
    int checks = 0;
    int unexpected = 0;
};

class interpreter {
public:
    // `source` decides whether a user types the commands and where the
    // password of `server` comes from.
    interpreter(plugin_session& session, notification_queue& queue, const char* channel,
                const command_source& source);

    // Runs one line; false once the user asked to quit.
    bool execute(const std::string& line);

    // Waits for the bus and the relay and prints what is still on its way;
    // before tear-down.
    void drain();

    [[nodiscard]] const run_totals& totals() const noexcept { return totals_; }
    void add_unexpected(int count) noexcept { totals_.unexpected += count; }

private:
    // What the previous command brought, for `expect`.
    struct outcome {
        bool valid = false;
        std::string command;
        std::vector<std::uint32_t> results;
        std::size_t notifications = 0;
        std::size_t requests = 0; // handed to the relay by the observers, and run
        std::size_t failures = 0;
    };

    using words = std::vector<std::string>;
    using handler = void (interpreter::*)(const words&);
    struct command {
        const char* name;
        const char* arguments;
        const char* summary;
        handler run;
        bool changes; // flush the bus and the relay afterwards
    };
    static const std::vector<command>& commands();

    void status(const words& args);
    void enable(const words& args);
    void type(const words& args);
    void server(const words& args);
    void push(const words& args);
    void watch(const words& args);
    void flush(const words& args);
    void relay(const words& args);
    void help(const words& args);
    void quit(const words& args);
    void expect(const words& args);

    void heading(const std::string& text);
    void report_call(const std::string& call, std::uint32_t result);
    void settle();
    void report_arrivals(const std::vector<notification>& arrived, bool say_none);
    void report_relayed(const std::vector<relayed_request>& ran);
    void report_failures();
    void usage_error(const std::string& message);
    void check(bool holds, const std::string& what);

    plugin_session& session_;
    notification_queue& queue_;
    library_log log_;
    const char* channel_;
    const command_source& source_;
    bool interactive_;
    bool quitting_ = false;
    bool last_was_heading_ = false;
    outcome outcome_;
    run_totals totals_;
};

} // namespace proxyhost
