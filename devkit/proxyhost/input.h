#pragma once

// Where the sample host's commands come from (a script file, or standard
// input), and how it reads a password. The password never comes from the
// command line, and never from the lines of commands themselves:
//
//   PROXYHOST_PASSWORD set              its value, wherever the commands are
//   commands from a script file         a line of standard input (typed
//                                       without echo when it is a console)
//   commands typed at a console         a line typed there, without echo
//   commands from a pipe or file on     a line typed at the process's console,
//   standard input                      without echo; refused without one

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace proxyhost {

// True when standard input is a console (a user typing), not a file or pipe.
[[nodiscard]] bool input_is_console();

class command_source {
public:
    // Commands from standard input.
    command_source();
    // Commands from a script file; `ok()` is false when it cannot be opened.
    explicit command_source(const std::filesystem::path& script);

    [[nodiscard]] bool ok() const { return script_ == nullptr || script_->is_open(); }
    // A user types the commands and sees them already: no echo, a prompt.
    [[nodiscard]] bool interactive() const noexcept { return interactive_; }
    // The commands are read from standard input, typed or not.
    [[nodiscard]] bool reads_standard_input() const noexcept { return script_ == nullptr; }

    // The next line without its line end; null at the end of the input.
    [[nodiscard]] std::optional<std::string> next_line();

private:
    std::unique_ptr<std::ifstream> script_;
    bool interactive_ = false;
};

struct password_input {
    std::wstring password;
    std::string source; // where it came from, for the output
};

// The password for commands read as `commands` reads them (see above). Null,
// with `error` saying why, when there is nowhere to take it from or it is
// longer than a proxy_set field takes.
[[nodiscard]] std::optional<password_input> read_password(const command_source& commands,
                                                          std::string& error);

} // namespace proxyhost
