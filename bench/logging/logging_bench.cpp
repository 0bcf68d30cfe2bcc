// What a trace scope with one data line costs, measured in one run:
//   - with no logging reference held (the path every operation takes while
//     no plug-in object exists), against one timeGetTime call, which the
//     scope itself makes, and, as information, against an empty loop;
//   - with a reference held, against the devkit fennet.dll's own LogWrite
//     called directly for the same three lines, which shows what the binding
//     adds to the logging library's own work for lines it writes;
//   - the temporary reference that each line takes, against that work for
//     one line.
// The devkit's LogWrite returns at once while it records nothing and has no
// output; for the lines to cost it what a written line costs (formatting,
// allocating, locking), its output to standard error is on with every level
// filtered out, so that it formats each line and then finds it filtered.
// It also counts the heap allocations of the inactive path. Every ratio is
// the median of paired samples, a goal decided on its 95% interval (met,
// missed or inconclusive), and the count is decided exactly (paired.h).
//
// Each result is a line "name | measured ratio | goal | met"; lines starting
// with '#' give the absolute figures.

#include "bench_timing.h"
#include "fennet_control.h"
#include "paired.h"
#include "support/allocation_hook.h"

#include "infra/log_dll.h"
#include "infra/this_module.h"
#include "infra/trace_scope.h"

#include <windows.h>
// After windows.h, which lean builds leave without the multimedia timer.
#include <timeapi.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

using bench_support::at_most;
using bench_support::measure_pairs;
using bench_support::per_call;

constexpr const wchar_t* operation = L"proxy_korvex::client_app::get_proxy";
constexpr int iterations = 20000;
// An empty iteration takes well under a nanosecond: it needs many more to
// rise above the timer's resolution.
constexpr int empty_iterations = 5000000;

// Keeps the compiler from removing a loop body or its result.
volatile std::uint32_t sink = 0;

void scope_and_data_line(int i) {
    const logging::trace_scope scope(operation);
    scope.data(L"Received data: id = %d", i);
}

logging::LogWrite_fn* log_write = nullptr;

void direct_write(std::int16_t step, std::uint32_t level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    log_write(step, &level, logging::this_module(), operation, format, args);
    va_end(args);
}

// The same three lines as scope_and_data_line, straight to the logging
// library.
void direct_three_lines(int i) {
    direct_write(1, logging::log_level_trace, L"-> %s", L"proxy_korvex::client_app::get_proxy()");
    direct_write(0, logging::log_level_data, L"Received data: id = %d", i);
    direct_write(-1, logging::log_level_trace, L"<- %s [%d]",
                 L"proxy_korvex::client_app::get_proxy()", 0);
}

void direct_one_line(int i) {
    direct_write(0, logging::log_level_data, L"Received data: id = %d", i);
}

void clock_read() {
    sink = sink + ::timeGetTime();
}

void inactive_rows() {
    const auto inactive = per_call(scope_and_data_line, iterations);
    const bench_support::paired_ratio vs_clock =
        measure_pairs(inactive, per_call(clock_read, iterations));
    const bench_support::paired_ratio vs_empty =
        measure_pairs(inactive, per_call([](int) {}, empty_iterations));
    bench_support::detail("inactive scope+line", vs_clock, "scope+line", "timeGetTime");
    bench_support::detail("inactive scope+line", vs_empty, "scope+line", "empty loop");
    // No reference held: the scope reads the clock and copies its name; the
    // line is one atomic read. Together within two clock reads.
    bench_support::ratio_row("inactive scope+data line vs timeGetTime", vs_clock, at_most(2.0));
    // Information only: under wine one timeGetTime alone is a few hundred
    // empty iterations, and an empty iteration is too short to time steadily,
    // so this ratio moves with the machine by tens of per cent. The row
    // above bounds the same path steadily.
    bench_support::ratio_row("inactive scope+data line vs empty loop", vs_empty,
                             bench_support::no_goal());
}

// A logging reference held, and the devkit's LogWrite formatting each line
// (see above), while it lives.
class formatting_fennet {
public:
    formatting_fennet() {
        fennet_set_level_mask(0);
        fennet_set_stderr(1);
        holder_.take();
        log_write = holder_.get()->LogWrite;
    }
    ~formatting_fennet() {
        holder_.drop();
        fennet_set_stderr(0);
        fennet_set_level_mask(0xFFFFFFFFu);
    }
    formatting_fennet(const formatting_fennet&) = delete;
    formatting_fennet& operator=(const formatting_fennet&) = delete;

private:
    logging::CLogDLLRef holder_;
};

void active_rows() {
    const formatting_fennet fennet;
    const bench_support::paired_ratio scope = measure_pairs(
        per_call(scope_and_data_line, iterations), per_call(direct_three_lines, iterations));
    const bench_support::paired_ratio reference =
        measure_pairs(per_call([] { const logging::line_reference temporary; }, iterations),
                      per_call(direct_one_line, iterations));
    bench_support::detail("active scope+line", scope, "scope+line", "fennet LogWrite x3");
    bench_support::detail("temporary reference", reference, "reference", "fennet LogWrite");
    // A reference held: the same three lines, each through a temporary
    // reference, with two clock reads and the name copies, against the
    // library's own work for those lines.
    bench_support::ratio_row("active scope+data line vs fennet LogWrite x3", scope, at_most(2.0));
    // What each line adds for its temporary reference (one compare-exchange
    // up and one down on the module-wide count), against the cost of one
    // line in the logging library.
    bench_support::ratio_row("temporary reference vs fennet LogWrite", reference, at_most(0.25));
}

// With recording off and no output, the devkit's LogWrite has nothing to
// do: what the binding adds then.
void quiet_detail() {
    logging::CLogDLLRef holder;
    holder.take();
    log_write = holder.get()->LogWrite;
    const double quiet = bench_support::ns_per_call(direct_one_line, iterations);
    const double active = bench_support::ns_per_call(scope_and_data_line, iterations);
    std::printf("# devkit fennet.dll, recording off, no output: LogWrite %.1f ns, scope+line "
                "%.1f ns\n",
                quiet, active);
}

void allocation_row() {
    const std::size_t before = pk_test::allocations();
    for (int i = 0; i < iterations; ++i)
        scope_and_data_line(i);
    const double per_line = static_cast<double>(pk_test::allocations() - before) / iterations;
    char measured[32];
    std::snprintf(measured, sizeof measured, "%.0f", per_line);
    bench_support::count_row("inactive heap allocations per scope+data line", measured, per_line);
}

} // namespace

int main() {
    fennet_set_recording(0);
    fennet_set_stderr(0);
    inactive_rows();
    allocation_row();
    active_rows();
    quiet_detail();
    return 0;
}
