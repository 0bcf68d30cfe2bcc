// LogWrite, the one export of every build of the devkit logging library.

#include "fennet_state.h"

#include "fennet/fennet_entry_points.h"

#include <cstdarg>
#include <cstdint>

// Declared with the type that callers look it up as: a definition that
// drifts from it does not compile.
extern "C" logging::LogWrite_fn LogWrite;

extern "C" std::int32_t LogWrite(std::int16_t step, const std::uint32_t* level,
                                 logging::caller_module module, const wchar_t* function,
                                 const wchar_t* format, va_list args) {
    fennet::write_begins();
    const struct write_ends {
        ~write_ends() { fennet::write_ends(); }
    } ends;
    fennet::pause_if_armed(fennet_call_log_write);
    const int depth = fennet::nesting_depth(step);
    // Nothing records the line, nothing writes it and no pause looks for it:
    // like a real logging library with its output off, the call ends here,
    // before it formats, allocates or locks anything.
    if (!fennet::lines_wanted() && !fennet::line_pause_waits())
        return 0;
    try {
        const std::wstring text = fennet::format_line(format, args);
        fennet::pause_if_line_armed(text);
        fennet::call_info info;
        info.call = fennet_call_log_write;
        info.export_name = "LogWrite";
        info.step = step;
        info.level = level;
        info.module = module;
        info.function = function;
        info.format = format;
        info.text = text.c_str();
        info.depth = depth;
        fennet::record(info);
        return 0;
    } catch (...) {
        return static_cast<std::int32_t>(fennet::out_of_memory);
    }
}
