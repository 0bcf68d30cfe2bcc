#include "infra/trace_scope.h"

#include "infra/log_dll.h"
#include "infra/tick_clock.h"

#include <cstdarg>
#include <cwchar>

namespace logging {
namespace {

constexpr std::int16_t step_enter = 1;
constexpr std::int16_t step_leave = -1;
constexpr std::int16_t step_line = 0;

} // namespace

trace_scope::trace_scope(const wchar_t* name) noexcept
    : start_time_(proxy_korvex::infra::tick_milliseconds()) {
    if (name == nullptr)
        name = L"";
    // The name is walked once and both copies are plain block copies: every
    // operation of the library opens a scope, and a bounded string function
    // would walk the name again for each copy, character by character. The
    // display name keeps room for "()": at most 257 characters of the name;
    // the plain name takes up to 2 more, measured on from where the display
    // name's measure stopped. Both lengths come from wcsnlen alone, with no
    // bound the compiler can see, so that both copies stay calls of memcpy,
    // the cheapest copy for names of this size (README, "Reliability and
    // benchmarks").
    const std::size_t shown = ::wcsnlen(name, name_capacity - 3);
    std::wmemcpy(display_name_, name, shown);
    std::wmemcpy(display_name_ + shown, L"()", 3);
    std::size_t length = shown;
    if (shown == name_capacity - 3)
        length += ::wcsnlen(name + shown, 2);
    std::wmemcpy(plain_name_, name, length);
    plain_name_[length] = L'\0';

    emit_line(step_enter, log_level_trace, plain_name_, L"-> %s", display_name_);
}

trace_scope::~trace_scope() {
    // The clock is read only for a line that is written.
    if (!CLogDLLRef::active())
        return;
    // Unsigned arithmetic wraps after 2^32 ms; %d shows the upper half negative.
    const std::uint32_t elapsed = proxy_korvex::infra::tick_milliseconds() - start_time_;
    emit_line(step_leave, log_level_trace, plain_name_, L"<- %s [%d]", display_name_,
              static_cast<int>(elapsed));
}

void write_line(std::uint32_t level, const wchar_t* function, const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    emit_line_v(step_line, level, function, format, args);
    va_end(args);
}

} // namespace logging
