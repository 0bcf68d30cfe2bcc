#include "interpreter.h"

#include "output.h"
#include "proxy_text.h"
#include "result_codes.h"
#include "service_push.h"
#include "text.h"

#include "korvex_control.h"

#include <proxy_korvex/result_codes.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>

namespace proxyhost {

namespace {

constexpr std::uint32_t longest_watch_ms = 600000;
constexpr const char* relay_usage =
    "usage: relay <notification> type <n> | relay <notification> enable on|off | relay off";
constexpr const char* expect_usage =
    "usage: expect result <code> | notifications <n> | requests <n> | failures <n>";

// One notification per line with fixed columns, so that `watch` can print
// each as it arrives.
void print_notification(const notification& item) {
    print_line("    " + pad(item.plugin, 6) + pad(item.name, 27) + item.values);
}

// Matches exact lower-case words; anything else, such as "On", gives null, which enable answers
// with its usage line.
std::optional<bool> parse_switch(const std::string& word) {
    if (word == "on" || word == "1" || word == "true")
        return true;
    if (word == "off" || word == "0" || word == "false")
        return false;
    return std::nullopt;
}

// A word of the command line as a proxy_set text field: quotes allow blanks
// and an empty text.
bool copy_field(const std::string& word, wchar_t (&field)[proxy_korvex::proxy_text_capacity]) {
    // The limit is counted in UTF-16 units after conversion, and a text as long as the field is
    // refused because the terminator is copied too: with a capacity of 260, 259 units fit and 260
    // do not.
    const auto quoted = unquote(word);
    const std::wstring text = to_utf16(quoted ? *quoted : std::string_view(word));
    if (text.size() >= proxy_korvex::proxy_text_capacity)
        return false;
    std::wmemcpy(field, text.c_str(), text.size() + 1);
    return true;
}

std::string yes_no(bool enabled) {
    return enabled ? "on" : "off";
}

// The request words of `relay`: "type <n>" or "enable on|off".
std::optional<app_request> parse_request(const std::string& name, const std::string& argument) {
    if (name == "type") {
        const auto type = parse_int32(argument);
        if (!type)
            return std::nullopt;
        return app_request{app_request::call::set_proxy_type, *type};
    }
    const auto enabled = name == "enable" ? parse_switch(argument) : std::nullopt;
    if (!enabled)
        return std::nullopt;
    return app_request{app_request::call::set_enabled_state, *enabled ? 1 : 0};
}

} // namespace

const std::vector<interpreter::command>& interpreter::commands() {
    static const std::vector<command> table{
        {"status", "", "both plug-ins' view of the whole configuration", &interpreter::status,
         false},
        {"enable", "on|off", "app plug-in: set_enabled_state", &interpreter::enable, true},
        {"type", "<n>", "app plug-in: set_proxy_type", &interpreter::type, true},
        {"server", "<id> <ip> <port> <user>",
         "app plug-in: set_proxy; the password comes from PROXYHOST_PASSWORD or is typed, "
         "never from the commands' own input",
         &interpreter::server, true},
        {"push", "[<method>] [name=value ...] [!name ...]",
         "the service pushes a message of its own: 12 integer, \"x\" UTF-16 text, x 8-bit text, "
         "!name leaves a property out",
         &interpreter::push, true},
        {"watch", "<ms>", "wait, printing notifications as they arrive", &interpreter::watch,
         false},
        {"flush", "", "wait until the bus and the relay are idle, then print what arrived",
         &interpreter::flush, true},
        {"relay", "<notification> type <n> | <notification> enable on|off | off",
         "both observers answer each <notification> with that app request, handed to the "
         "host's relay thread, which makes it outside any callback",
         &interpreter::relay, false},
        {"expect", "result <code> | notifications <n> | requests <n> | failures <n>",
         "check what the previous command brought (for scripts)", &interpreter::expect, false},
        {"help", "", "this list", &interpreter::help, false},
        {"quit", "", "unbind both plug-ins and end", &interpreter::quit, false},
    };
    return table;
}

// The session, queue and source are held by reference and the channel as a bare pointer, so all
// four must outlive the interpreter.
interpreter::interpreter(plugin_session& session, notification_queue& queue, const char* channel,
                         const command_source& source)
    : session_(session), queue_(queue), channel_(channel), source_(source),
      interactive_(source.interactive()) {}

bool interpreter::execute(const std::string& raw) {
    const auto start = raw.find_first_not_of(" \t");
    if (start == std::string::npos)
        return true;
    const std::string line = raw.substr(start);
    if (line.starts_with("##")) {
        heading(line.substr(line.size() > 2 && line[2] == ' ' ? 3 : 2));
        return true;
    }
    if (line.front() == '#')
        return true;

    words args = split_words(line);
    const std::string name = args.front();
    args.erase(args.begin());
    const auto& table = commands();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const command& c) { return name == c.name; });
    const bool is_check = name == "expect";

    if (!interactive_ && !is_check) {
        if (!last_was_heading_)
            print_line();
        print_line("> " + line);
    }
    last_was_heading_ = false;
    if (found == table.end()) {
        outcome_ = outcome{};
        usage_error("unknown command '" + name + "' (try: help)");
        return true;
    }
    if (is_check) {
        expect(args);
        return true;
    }

    ++totals_.commands;
    outcome_ = outcome{true, line, {}, 0, 0, 0};
    (this->*found->run)(args);
    if (found->changes)
        settle();
    report_arrivals(queue_.take(), found->changes);
    report_relayed(session_.answers().take());
    report_failures();
    if (found->changes)
        log_.forget();
    return !quitting_;
}

void interpreter::drain() {
    settle();
    report_arrivals(queue_.take(), false);
    report_relayed(session_.answers().take());
    report_failures();
}

// The requests that the relay makes bring notifications, which the
// observers may answer with further requests, so the bus and the relay are
// waited for in turn until a wait for the relay finds nothing run.
void interpreter::settle() {
    korvex_control_flush();
    while (session_.relay().drain() != 0)
        korvex_control_flush();
}

void interpreter::heading(const std::string& text) {
    // The flag keeps blank lines out between headings that follow each other, and between a
    // heading and the first command after it.
    if (!last_was_heading_)
        print_line();
    print_line(text);
    last_was_heading_ = true;
}

void interpreter::report_call(const std::string& call, std::uint32_t result) {
    outcome_.results.push_back(result);
    table rows;
    rows.add({"app", call, describe_result(result)});
    rows.print();
}

void interpreter::report_arrivals(const std::vector<notification>& arrived, bool say_none) {
    // Added, not assigned, because watch has already counted what it printed itself: 3 seen during
    // the wait and 1 found here make 4.
    outcome_.notifications += arrived.size();
    if (arrived.empty()) {
        if (say_none)
            print_line("  no notification reached the observers");
        return;
    }
    print_line("  notifications received by the observers:");
    for (const auto& item : arrived)
        print_notification(item);
}

void interpreter::report_relayed(const std::vector<relayed_request>& ran) {
    outcome_.requests += ran.size();
    if (ran.empty())
        return;
    print_line("  requests the observers handed to the relay, as it made them:");
    table rows;
    for (const auto& request : ran) {
        outcome_.results.push_back(request.result);
        rows.add({request.asked_by, request.call, describe_result(request.result)});
    }
    rows.print(4);
}

void interpreter::report_failures() {
    const auto lines = log_.take_failures();
    outcome_.failures += lines.size();
    if (lines.empty())
        return;
    print_line("  failure lines the library logged (level 4):");
    table rows;
    for (const auto& line : lines)
        rows.add({line.text, "in " + line.function});
    rows.print(4);
}

// A mistake counts as unexpected only when the commands are not typed by a user. Handlers return
// this call directly to leave early.
void interpreter::usage_error(const std::string& message) {
    if (interactive_) {
        print_line("  error: " + message);
        return;
    }
    print_line("  unexpected: " + message);
    ++totals_.unexpected;
}

// Unlike usage_error, this counts a failed check even when a user types the commands.
void interpreter::check(bool holds, const std::string& what) {
    ++totals_.checks;
    if (holds)
        return;
    print_line("  unexpected: after '" + outcome_.command + "', " + what);
    ++totals_.unexpected;
}

void interpreter::status(const words& args) {
    if (!args.empty())
        return usage_error("status takes no arguments");
    auto* app = session_.app();
    auto* core = session_.core();
    if (app == nullptr || core == nullptr)
        return usage_error("the plug-ins are not bound");

    const auto result_cell = [this](std::uint32_t result) {
        outcome_.results.push_back(result);
        return describe_result(result);
    };
    // The value is built before this is called, even for a failed request, so the variables and
    // sets below start out zeroed.
    const auto value_cell = [](std::uint32_t result, std::string value) {
        return result == proxy_korvex::error_success ? value : std::string("-");
    };

    bool app_enabled = false;
    bool core_enabled = false;
    // A failed request does not stop the others. result_cell records all six results as the table
    // is built, so "expect result 0" after status holds only if every one of them is 0.
    const std::uint32_t app_enabled_result = app->get_enabled_state(&app_enabled);
    const std::uint32_t core_enabled_result = core->get_enabled_state(&core_enabled);
    std::int32_t app_type = 0;
    std::int32_t core_type = 0;
    const std::uint32_t app_type_result = app->get_proxy_type(&app_type);
    const std::uint32_t core_type_result = core->get_proxy_type(&core_type);
    // The application plug-in asks for the server of a proxy type: the one
    // it has just read.
    proxy_korvex::proxy_set app_set{};
    proxy_korvex::proxy_set core_set{};
    // A failed read leaves no type to ask about, so 0 is used instead; the get_proxy row shows
    // which number was asked for.
    const std::int32_t asked_type = app_type_result == proxy_korvex::error_success ? app_type : 0;
    const std::uint32_t app_set_result = app->get_proxy(asked_type, &app_set);
    const std::uint32_t core_set_result = core->get_proxy(&core_set);

    table rows({"request / value", "app plug-in", "core plug-in"});
    rows.add(
        {"get_enabled_state", result_cell(app_enabled_result), result_cell(core_enabled_result)});
    rows.add({"  enabled", value_cell(app_enabled_result, yes_no(app_enabled)),
              value_cell(core_enabled_result, yes_no(core_enabled))});
    rows.add({"get_proxy_type", result_cell(app_type_result), result_cell(core_type_result)});
    rows.add({"  proxy type", value_cell(app_type_result, std::to_string(app_type)),
              value_cell(core_type_result, std::to_string(core_type))});
    rows.add({"get_proxy",
              result_cell(app_set_result) + " (type " + std::to_string(asked_type) + ")",
              result_cell(core_set_result)});
    // Each column is masked by its own result: if only the core plug-in fails, its five cells show
    // "-" while those of the app plug-in keep their values.
    const auto field_row = [&](const char* label, auto field) {
        rows.add({label, value_cell(app_set_result, field(app_set)),
                  value_cell(core_set_result, field(core_set))});
    };
    field_row("  server id", [](const auto& s) { return std::to_string(s.id); });
    field_row("  ip address", [](const auto& s) { return shown_text(s.ipAdr); });
    field_row("  port", [](const auto& s) { return std::to_string(s.port); });
    field_row("  user name", [](const auto& s) { return shown_text(s.user_name); });
    field_row("  password", [](const auto& s) { return password_state(s); });
    rows.print();
    ::SecureZeroMemory(&app_set, sizeof app_set);
    ::SecureZeroMemory(&core_set, sizeof core_set);
}

void interpreter::enable(const words& args) {
    const auto enabled = args.size() == 1 ? parse_switch(args[0]) : std::nullopt;
    if (!enabled)
        return usage_error("usage: enable on|off");
    if (session_.app() == nullptr)
        return usage_error("the plug-ins are not bound");
    report_call("set_enabled_state(" + std::string(*enabled ? "true" : "false") + ")",
                session_.app()->set_enabled_state(*enabled));
}

void interpreter::type(const words& args) {
    const auto value = args.size() == 1 ? parse_int32(args[0]) : std::nullopt;
    if (!value)
        return usage_error("usage: type <n>, n a 32-bit integer");
    if (session_.app() == nullptr)
        return usage_error("the plug-ins are not bound");
    // The number is passed on without a range check; whether it is a usable type shows in the
    // plug-in's result.
    report_call("set_proxy_type(" + std::to_string(*value) + ")",
                session_.app()->set_proxy_type(*value));
}

void interpreter::server(const words& args) {
    // The arguments and the binding are all checked before the password is read, so a wrong line
    // does not prompt for one.
    if (args.size() != 4)
        return usage_error("usage: server <id> <ip> <port> <user>");
    proxy_korvex::proxy_set set{};
    const auto id = parse_uint32(args[0]);
    const auto port = parse_uint32(args[2]);
    if (!id || !port)
        return usage_error("id and port are unsigned 32-bit integers");
    if (!copy_field(args[1], set.ipAdr) || !copy_field(args[3], set.user_name))
        return usage_error("ip and user name take at most 259 UTF-16 code units");
    if (session_.app() == nullptr)
        return usage_error("the plug-ins are not bound");
    set.id = *id;
    set.port = *port;

    std::string error;
    auto password = read_password(source_, error);
    if (!password)
        return usage_error(error);
    // read_password has refused a text that would fill the field, so the terminator fits. No early
    // return follows, so a refused set_proxy does not skip the wipe of set at the end.
    std::wmemcpy(set.password, password->password.c_str(), password->password.size() + 1);
    ::SecureZeroMemory(password->password.data(), password->password.size() * sizeof(wchar_t));
    print_line("  password from " + password->source + ": " + password_state(set));

    report_call("set_proxy(" + describe_proxy_set(&set) + ")", session_.app()->set_proxy(&set));
    ::SecureZeroMemory(&set, sizeof set);
}

void interpreter::push(const words& args) {
    std::string error;
    const auto message = parse_push(args, error);
    if (!message)
        return usage_error(error);
    print_line(std::string("  the service pushes this message to the subscribers of \"") +
               channel_ + "\":");
    table rows({"property", "kind", "value"});
    for (auto& row : describe(*message))
        rows.add(std::move(row));
    rows.print(4);
    // This result is not added to outcome_.results, so "expect result" cannot hold after push; a
    // refusal is reported through usage_error instead.
    const std::int32_t result = push_to_subscribers(*message, channel_);
    if (result != 0)
        usage_error("the bus refused the push with " + std::to_string(result));
}

void interpreter::watch(const words& args) {
    const auto ms = args.size() == 1 ? parse_uint32(args[0]) : std::nullopt;
    if (!ms || *ms > longest_watch_ms)
        return usage_error("usage: watch <ms>, at most 600000");
    print_line("  watching for " + std::to_string(*ms) + " ms ...");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
    std::size_t seen = 0;
    // The wait may end before the deadline, so the loop asks again with the same deadline and the
    // total does not grow with each arrival. "watch 0" skips the loop and reports 0; what arrives
    // later is picked up by execute.
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& item : queue_.take_when_ready(deadline)) {
            print_notification(item);
            ++seen;
        }
    }
    outcome_.notifications += seen;
    print_line("  " + std::to_string(seen) + " notification(s) arrived while watching");
}

void interpreter::flush(const words& args) {
    if (!args.empty())
        return usage_error("flush takes no arguments");
    print_line("  the bus and the relay are idle: everything queued has been delivered, every "
               "handed request made");
}

void interpreter::relay(const words& args) {
    if (args.size() == 1 && args[0] == "off") {
        session_.answers().stop_answering();
        print_line("  the observers answer no notification any more");
        return;
    }
    const auto request = args.size() == 3 ? parse_request(args[1], args[2]) : std::nullopt;
    if (!request || !is_notification_name(args[0]))
        return usage_error(relay_usage);
    if (request->announced_by() == args[0])
        return usage_error("relay: " + request->describe() + " would answer its own " + args[0] +
                           " for ever");
    if (session_.app() == nullptr)
        return usage_error("the plug-ins are not bound");
    session_.answers().answer(args[0], *request);
    print_line("  from now on both observers answer each " + args[0] + " by handing " +
               request->describe() + " to the relay");
}

void interpreter::help(const words&) {
    table rows({"command", "what it does"});
    for (const auto& c : commands()) {
        std::string usage = c.name;
        // Commands without arguments have an empty string in the table, not null, so the first
        // character can be read.
        if (*c.arguments != '\0')
            usage += std::string(" ") + c.arguments;
        rows.add({usage, c.summary});
    }
    rows.print();
    print_line("  A line starting with # is a comment; with ## it is printed as a heading.");
}

void interpreter::quit(const words&) {
    // Only sets a flag: execute still reports arrivals and failures for this line before it
    // returns false.
    quitting_ = true;
}

void interpreter::expect(const words& args) {
    const auto value = args.size() == 2 ? parse_integer(args[1]) : std::nullopt;
    if (!value || *value < 0)
        return usage_error(expect_usage);
    if (!outcome_.valid)
        return usage_error("expect needs a command before it");
    const auto expected = static_cast<std::uint64_t>(*value);
    if (args[0] == "result") {
        const bool all = !outcome_.results.empty() &&
                         std::all_of(outcome_.results.begin(), outcome_.results.end(),
                                     [&](std::uint32_t r) { return r == expected; });
        std::string got;
        for (const std::uint32_t r : outcome_.results)
            got += (got.empty() ? "" : ", ") + std::to_string(r);
        return check(all, "the results were [" + got + "], the script expected every one to be " +
                              std::to_string(expected));
    }
    if (args[0] == "notifications")
        return check(outcome_.notifications == expected,
                     std::to_string(outcome_.notifications) +
                         " notification(s) arrived, the script expected " +
                         std::to_string(expected));
    if (args[0] == "failures")
        return check(outcome_.failures == expected,
                     std::to_string(outcome_.failures) +
                         " failure line(s) were logged, the script expected " +
                         std::to_string(expected));
    if (args[0] == "requests")
        return check(outcome_.requests == expected,
                     std::to_string(outcome_.requests) +
                         " relayed request(s) ran, the script expected " +
                         std::to_string(expected));
    usage_error(expect_usage);
}

} // namespace proxyhost
