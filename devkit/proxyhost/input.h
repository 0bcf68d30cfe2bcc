#pragma once

// Where the sample host's commands come from (a script file, or standard
// input), and how it reads a password: from PROXYHOST_PASSWORD, or from
// standard input with the console's echo switched off.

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

// Null when the password is longer than a proxy_set field takes.
[[nodiscard]] std::optional<password_input> read_password();

} // namespace proxyhost
