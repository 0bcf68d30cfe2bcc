#pragma once

// Scale curves: how a measurement changes with a size (observers, delivery
// threads, host threads), printed as a table to read, with no goal.
//
// A curve's lines start with "= ", which keeps them apart from the rows
// ("name | measured | goal | met") and from the details ('#'):
//
//   = curve <slug>: <title>
//   =  <column 1>  <column 2>  ...        (names, two spaces or more apart)
//   =  <size>  <value>  ...               (one line per size)
//   =  <note>                             (any line not starting with a number)
//
// scripts/bench prints every curve after the table of goals and, where the
// machine has gnuplot or matplotlib, plots columns 2 and 3 against column 1
// into build/<preset>/bench/<slug>.png. The unit of the plot's y axis is the
// last word of column 2's name.
//
// The sizes of a curve come from the command line as a list such as
// "1,8,256,4096".

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

class curve_table {
public:
    curve_table(std::string slug, std::string title, std::vector<std::string> columns)
        : slug_(std::move(slug)), title_(std::move(title)), columns_(std::move(columns)) {}

    void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    void add_note(std::string note) { notes_.push_back(std::move(note)); }

    void print() const {
        std::vector<std::size_t> width(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            width[i] = columns_[i].size();
            for (const std::vector<std::string>& row : rows_)
                if (i < row.size())
                    width[i] = std::max(width[i], row[i].size());
        }
        std::printf("= curve %s: %s\n", slug_.c_str(), title_.c_str());
        print_line(columns_, width);
        for (const std::vector<std::string>& row : rows_)
            print_line(row, width);
        for (const std::string& note : notes_)
            std::printf("=   %s\n", note.c_str());
        std::fflush(stdout);
    }

private:
    static void print_line(const std::vector<std::string>& cells,
                           const std::vector<std::size_t>& width) {
        std::string line = "=";
        for (std::size_t i = 0; i < width.size(); ++i) {
            const std::string& cell = i < cells.size() ? cells[i] : dash;
            line += "  ";
            line.append(width[i] - std::min(width[i], cell.size()), ' ');
            line += cell;
        }
        std::printf("%s\n", line.c_str());
    }

    static inline const std::string dash = "-";
    std::string slug_;
    std::string title_;
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::string> notes_;
};

// A number for a cell, with `decimals` places.
inline std::string cell(double value, int decimals = 1) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A ratio for a cell: "1.03x".
inline std::string ratio_cell(double value) {
    return cell(value, 2) + "x";
}

// The sizes of a list such as "1,8,256,4096", each from 1 to `largest`,
// sorted and without repeats; empty when the list is not such a list.
inline std::optional<std::vector<int>> parse_sizes(const char* text, int largest) {
    std::vector<int> sizes;
    for (const char* at = text;;) {
        char* end = nullptr;
        const long size = std::strtol(at, &end, 10);
        if (end == at || size < 1 || size > largest)
            return std::nullopt;
        sizes.push_back(static_cast<int>(size));
        if (*end == '\0')
            break;
        if (*end != ',')
            return std::nullopt;
        at = end + 1;
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// The options a benchmark with curves takes:
//   --scale            measure and print the curves too
//   --curves-only      the curves, none of the rows
//   --<size> LIST      the sizes of one curve (implies --scale)
struct curve_options {
    bool curves = false;
    bool rows = true;
};

// One `--<name> LIST` option of a program: the curve's sizes, its default
// list, and the largest size it takes.
struct size_option {
    const char* name;
    std::vector<int> sizes;
    int largest;
};

// Reads argv into `options` and `sizes`; false, with a line on what it
// takes printed, when argv holds anything else.
inline bool read_curve_options(int argc, char** argv, curve_options& options,
                               std::vector<size_option*> sizes) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--scale") == 0) {
            options.curves = true;
            continue;
        }
        if (std::strcmp(argument, "--curves-only") == 0) {
            options.curves = true;
            options.rows = false;
            continue;
        }
        bool known = false;
        for (size_option* size : sizes) {
            if (argument != "--" + std::string(size->name))
                continue;
            known = true;
            const std::optional<std::vector<int>> list =
                i + 1 < argc ? parse_sizes(argv[i + 1], size->largest) : std::nullopt;
            if (!list) {
                std::printf("# %s takes a list of sizes from 1 to %d, such as 1,8,256\n", argument,
                            size->largest);
                return false;
            }
            size->sizes = *list;
            options.curves = true;
            ++i;
        }
        if (!known) {
            std::string usage = "# options: --scale, --curves-only";
            for (const size_option* size : sizes)
                usage += ", --" + std::string(size->name) + " LIST";
            std::printf("# unknown option %s\n%s\n", argument, usage.c_str());
            return false;
        }
    }
    return true;
}

} // namespace bench_support
