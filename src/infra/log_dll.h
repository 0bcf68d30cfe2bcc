#pragma once

// Binding to the suite's logging library, "fennet.dll", found at run time.
//
// One binding record (CLogDLL) exists per loaded copy of this library while
// at least one reference is held; holders (CLogDLLRef) share it through a
// module-wide count. The first take() finds the logging library - a copy
// already loaded in the process by that name, else the file beside this
// library's own file - calls its LogInit and looks up its entry points. The
// last drop() calls LogDeinit, LogUninitDeskMetrics and LogRemoveModule, in
// this order, and unloads it. When no logging library is found the binding
// still exists, and LogWrite is a stand-by that drops every line silently.
//
// Threads: take(), drop() and active() may be called from any thread. A spin
// word that sleeps on collisions guards the creation and the tear-down of
// the binding (including the calls into the logging library they make): the
// take that raises the module-wide count from 0 and the drop that brings it
// back to 0. Every other take and drop moves the count by compare-exchange
// without the guard, so the temporary reference of a log line never sleeps
// while its writer holds a reference of its own. LogWrite and LogIsEnabled
// are called with no lock held; the caller's reference keeps the binding
// alive meanwhile.
//
// A holder is owned by one object, and each object of the library that
// writes lines holds one of its own (every plug-in and every client takes
// its reference when it is made). Each take() adds one reference, counted
// in the holder as well; drop() gives back all that the holder has taken,
// and the destructor drops too. Holders are neither copyable nor movable.

#include "infra/log_library.h"

#include "fennet/fennet_entry_points.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace logging {

inline constexpr std::uint32_t log_level_failure = 4;
inline constexpr std::uint32_t log_level_data = 16;
inline constexpr std::uint32_t log_level_trace = 32;

// The binding record. Made and destroyed only by CLogDLLRef, under the guard
// word; users reach it through a held reference.
class CLogDLL {
public:
    // Finds and binds the logging library. Throws std::bad_alloc when the
    // path buffer cannot be allocated (then nothing is held).
    CLogDLL();
    // Tears the binding down and unloads the logging library.
    ~CLogDLL();
    CLogDLL(const CLogDLL&) = delete;
    CLogDLL& operator=(const CLogDLL&) = delete;

    // One log line: LogWrite(step, &level, module, function, format, the
    // rest as a va_list). Returns LogWrite's status.
    std::int32_t Write(std::int16_t step, std::uint32_t level, caller_module module,
                       const wchar_t* function, const wchar_t* format, ...) const noexcept;
    std::int32_t WriteV(std::int16_t step, std::uint32_t level, caller_module module,
                        const wchar_t* function, const wchar_t* format,
                        va_list args) const noexcept;

    // True when the logging library was found, exports LogIsEnabled and it
    // answers non-zero in its low 8 bits.
    [[nodiscard]] bool IsEnabled() const noexcept;

    // The entry points, in this order; null where the library (or the
    // export) is missing, except LogWrite, which is never null. Those never
    // called are still looked up and kept: the binding record's layout and
    // its look-ups are part of the binding's contract (binding_test).
    // The module is freed when the record goes, after the tear-down's calls.
    log_library module_handle;
    LogEntry_fn* LogApplySettings = nullptr;
    LogEntry_fn* LogSetSettingsFile = nullptr;
    LogEntry_fn* LogEnable = nullptr;
    LogEntry_fn* LogSetLevel = nullptr;
    LogEntry_fn* LogSetPath = nullptr;
    LogEntry_fn* LogSetType = nullptr;
    LogEntry_fn* LogSetMode = nullptr;
    LogEntry_fn* LogSetMaxSize = nullptr;
    LogEntry_fn* LogSetDepth = nullptr;
    LogWrite_fn* LogWrite = nullptr;
    LogIsEnabled_fn* LogIsEnabled = nullptr;
    LogEntry_fn* LogMonitorSettings = nullptr;
    LogUninitDeskMetrics_fn* LogUninitDeskMetrics = nullptr;
    LogEntry_fn* LogTrackEvent = nullptr;
    LogEntry_fn* LogTrackEventData = nullptr;
    LogRemoveModule_fn* LogRemoveModule = nullptr;
    LogEntry_fn* LogGetLevel = nullptr;

    // What LogWrite holds when there is no logging library to write to.
    static std::int32_t stand_by_write(std::int16_t step, const std::uint32_t* level,
                                       caller_module module, const wchar_t* function,
                                       const wchar_t* format, va_list args) noexcept;

private:
    void look_up_entry_points() noexcept;

    // An entry point of the bound library, typed by its prototype above.
    template <typename Function>
    [[nodiscard]] Function* look_up(const char* name) const noexcept {
        // One function pointer type cast to another: the entry point's own
        // prototype is the point of the look-up.
        return reinterpret_cast<Function*>(find_log_entry(module_handle.get(), name));
    }
};

// A counted reference to the module-wide binding.
class CLogDLLRef {
public:
    CLogDLLRef() noexcept = default;
    ~CLogDLLRef();
    CLogDLLRef(const CLogDLLRef&) = delete;
    CLogDLLRef& operator=(const CLogDLLRef&) = delete;

    // Takes one reference; the first one in the module creates the binding.
    // Afterwards get() is never null. Throws std::bad_alloc when the binding
    // cannot be allocated; then the guard word is free again, the module-wide
    // count unchanged and this holder as it was.
    void take();

    // Gives back every reference this holder has taken; the last one in the
    // module tears the binding down. An empty holder stays empty.
    void drop() noexcept;

    // True while any reference is held in this module. Reads the count
    // without the guard word: a line may be skipped or written while another
    // thread takes or drops at the same moment.
    [[nodiscard]] static bool active() noexcept;

    [[nodiscard]] CLogDLL* get() const noexcept { return binding_; }

private:
    CLogDLL* binding_ = nullptr;
    std::atomic<std::int32_t> count_{0};
};

// The temporary reference of one line: one module-wide reference, taken
// when it is made and given back when it goes, on one thread. Unlike a
// holder it keeps no count of its own, which only a holder that may be
// dropped from anywhere, once for all it took, needs: a line is written
// several times per operation, and the holder's own count would add four
// interlocked operations to each.
class line_reference {
public:
    // Throws std::bad_alloc as CLogDLLRef::take does; then nothing is held.
    line_reference();
    ~line_reference();
    line_reference(const line_reference&) = delete;
    line_reference& operator=(const line_reference&) = delete;

    [[nodiscard]] const CLogDLL& binding() const noexcept { return *binding_; }

private:
    CLogDLL* const binding_;
};

// One line of this library: LogWrite(step, &level, this library's module
// handle, function, format, args), written through a temporary reference
// while any reference is held in this module, and skipped, without a call
// into the logging library, while none is. A failure to take the temporary
// reference drops the line: logging never changes an operation's outcome.
// The line goes through with_binding as every write does, but in
// log_dll.cpp, beside active() and line_reference, where the compiler
// inlines all three: the line's writer makes one call per line, and a
// notification writes six.
void emit_line_v(std::int16_t step, std::uint32_t level, const wchar_t* function,
                 const wchar_t* format, va_list args) noexcept;
void emit_line(std::int16_t step, std::uint32_t level, const wchar_t* function,
               const wchar_t* format, ...) noexcept;

// Runs use(binding) with a temporary reference held, as every write does, so
// that a last drop() in another thread cannot tear the binding down under the
// call. Does nothing, and allocates nothing, while no reference is held. A
// failure to take the temporary reference drops the write: logging never
// changes an operation's outcome.
template <typename Use>
void with_binding(Use&& use) noexcept {
    if (!CLogDLLRef::active())
        return;
    try {
        const line_reference temporary;
        use(temporary.binding());
    } catch (...) {
        // A line that could not be written never escapes: logging does not
        // change an operation's outcome.
    }
}

} // namespace logging
