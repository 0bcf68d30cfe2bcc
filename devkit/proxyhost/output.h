#pragma once

// Everything the sample host prints goes through here, to standard output,
// flushed line by line so that it interleaves sensibly with the library's
// trace on standard error.

#include <string>
#include <string_view>
#include <vector>

namespace proxyhost {

void print_line(std::string_view line = {});

// Rows of cells printed with aligned columns. The first row may be a heading.
class table {
public:
    explicit table(std::vector<std::string> heading = {});

    void add(std::vector<std::string> cells);
    [[nodiscard]] bool empty() const noexcept { return rows_.empty(); }

    // Prints every row, each indented by `indent` blanks; nothing when empty.
    void print(std::size_t indent = 2) const;

private:
    std::vector<std::string> heading_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace proxyhost
