#include "output.h"

#include "text.h"

#include <algorithm>
#include <cstdio>

namespace proxyhost {

void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

table::table(std::vector<std::string> heading) : heading_(std::move(heading)) {}

void table::add(std::vector<std::string> cells) {
    rows_.push_back(std::move(cells));
}

void table::print(std::size_t indent) const {
    if (rows_.empty())
        return;
    std::vector<std::size_t> widths(heading_.size());
    const auto measure = [&widths](const std::vector<std::string>& row) {
        if (widths.size() < row.size())
            widths.resize(row.size());
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], display_width(row[i]));
    };
    measure(heading_);
    for (const auto& row : rows_)
        measure(row);

    const auto print_row = [&](const std::vector<std::string>& row) {
        std::string line(indent, ' ');
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line.append(widths[i] - display_width(row[i]) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        print_line(line);
    };
    if (!heading_.empty())
        print_row(heading_);
    for (const auto& row : rows_)
        print_row(row);
}

} // namespace proxyhost
