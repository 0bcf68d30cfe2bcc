// What a trace scope with one data line costs, measured in one run:
//   - with no logging reference held (the path every operation takes while
//     no plug-in object exists), against an empty loop and against one
//     timeGetTime call, which the scope itself makes;
//   - with a reference held, against the devkit fennet.dll's own LogWrite
//     called directly for the same three lines (recording and output off),
//     which shows what the binding adds to the logging library's own work.
// It also counts the heap allocations of the inactive path.
//
// Each result is a line "name | measured ratio | goal | met"; lines starting
// with '#' give the absolute figures.

#include "bench_timing.h"
#include "counting_new.h"
#include "fennet_control.h"

#include "infra/log_dll.h"
#include "infra/this_module.h"
#include "infra/trace_scope.h"

#include <windows.h>
// After windows.h, which lean builds leave without the multimedia timer.
#include <timeapi.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr const wchar_t* operation = L"proxy_korvex::client_app::get_proxy";
constexpr int iterations = 200000;
constexpr int runs = 7;
// An empty iteration takes well under a nanosecond: it needs many more to
// rise above the timer's resolution.
constexpr int empty_iterations = 50000000;

// Keeps the compiler from removing a loop body or its result.
volatile std::uint32_t sink = 0;

// Nanoseconds per call of body, the best of several runs.
template <typename Body>
double measure(Body body, int count = iterations) {
    return bench_support::best_ns_per_call(body, count, runs);
}

void scope_and_data_line(int i) {
    const logging::trace_scope scope(operation);
    scope.data(L"Received data: id = %d", i);
}

logging::LogWrite_fn* fennet_log_write = nullptr;

void direct_write(std::int16_t step, std::uint32_t level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    fennet_log_write(step, &level, logging::this_module(), operation, format, args);
    va_end(args);
}

// The same three lines as scope_and_data_line, straight to the library.
void direct_three_lines(int i) {
    direct_write(1, logging::log_level_trace, L"-> %s", L"proxy_korvex::client_app::get_proxy()");
    direct_write(0, logging::log_level_data, L"Received data: id = %d", i);
    direct_write(-1, logging::log_level_trace, L"<- %s [%d]",
                 L"proxy_korvex::client_app::get_proxy()", 0);
}

void result(const char* name, double ratio, double goal, bool at_most) {
    const bool met = at_most ? ratio <= goal : ratio >= goal;
    std::printf("%s | %.2fx | %s %.2fx | %s\n", name, ratio, at_most ? "<=" : ">=", goal,
                met ? "yes" : "no");
}

} // namespace

int main() {
    fennet_set_recording(0);
    fennet_set_stderr(0);

    const double empty = measure([](int) {}, empty_iterations);
    const double clock = measure([](int) { sink = sink + ::timeGetTime(); });

    const std::size_t allocations_before = bench_support::allocations();
    const double inactive = measure(scope_and_data_line);
    const double inactive_allocations =
        static_cast<double>(bench_support::allocations() - allocations_before) /
        (runs * iterations);

    logging::CLogDLLRef holder;
    holder.take();
    fennet_log_write = holder.get()->LogWrite;
    const double active = measure(scope_and_data_line);
    const double direct = measure(direct_three_lines);
    const double one_line = measure(
        [](int i) { direct_write(0, logging::log_level_data, L"Received data: id = %d", i); });
    const double temporary = measure([](int) {
        logging::CLogDLLRef reference;
        reference.take();
    });
    holder.drop();

    std::printf("# ns per iteration: empty loop %.2f, timeGetTime %.2f, inactive scope+line %.2f, "
                "active scope+line %.2f, fennet LogWrite x3 %.2f, fennet LogWrite %.2f, "
                "temporary reference %.2f\n",
                empty, clock, inactive, active, direct, one_line, temporary);
    // No reference held: the scope reads the clock and copies its name; the
    // line is one atomic read. Together within two clock reads.
    result("inactive scope+data line vs timeGetTime", inactive / clock, 2.0, true);
    // The floor. Under wine one timeGetTime alone is a few hundred empty
    // iterations, so this bounds the name copies more than anything else.
    result("inactive scope+data line vs empty loop", inactive / std::max(empty, 0.01), 600.0, true);
    // A reference held: the same three lines, each through a temporary
    // reference, with two clock reads and the name copies, against the
    // library's own work for those lines.
    result("active scope+data line vs fennet LogWrite x3", active / direct, 2.0, true);
    // What each line adds for its temporary reference (take and drop, two
    // turns of the guard word), against the cost of one line in the library.
    result("temporary reference vs fennet LogWrite", temporary / one_line, 0.25, true);
    std::printf("inactive heap allocations per scope+data line | %.0f | 0 | %s\n",
                inactive_allocations, inactive_allocations == 0 ? "yes" : "no");
    return 0;
}
