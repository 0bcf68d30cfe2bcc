#pragma once

// The inside of the devkit logging library: the call recorder and the line
// output, shared by the logging exports and the control exports.
//
// Thread-safety: every function here may be called from any thread at any
// time; one lock serialises the records, the settings and the output.

#include "fennet_control.h"

#include "fennet/fennet_entry_points.h"

#include <cstdarg>
#include <cstdint>
#include <string>

namespace fennet {

// What one call carries; the recorder copies it.
struct call_info {
    fennet_call call = fennet_call_other;
    const char* export_name = "";
    std::int16_t step = 0;
    const std::uint32_t* level = nullptr;
    logging::caller_module module = nullptr;
    const wchar_t* function = nullptr;
    const wchar_t* format = nullptr;
    const wchar_t* text = nullptr;  // the formatted line, LogWrite only
    int depth = 0;                  // its indent in open nesting steps, LogWrite only
    const char* argument = nullptr; // LogRemoveModule only
    bool has_argument = false;
};

// Formats with the C runtime's wide printf convention (%s UTF-16, %S 8-bit,
// %d int), cut to fit FENNET_TEXT_CHARS.
[[nodiscard]] std::wstring format_line(const wchar_t* format, va_list args);

// The status of a call that ran out of memory: E_OUTOFMEMORY.
inline constexpr std::uint32_t out_of_memory = 0x8007000E;

// Stores the call (unless recording is off or full) and, for LogWrite, writes
// the line to the chosen outputs.
void record(const call_info& info) noexcept;

// What a LogWrite asks before it formats its line: whether recording is on
// or an output is set. Read without a lock; a setting changed on another
// thread is seen by the lines that follow it.
[[nodiscard]] bool lines_wanted() noexcept;

// The indent of a line of the calling thread with this nesting step, which
// it opens (step > 0) or closes (step < 0); followed for every line.
[[nodiscard]] int nesting_depth(std::int16_t step) noexcept;

// Settings and queries behind the control exports.
void reset() noexcept;
[[nodiscard]] std::int32_t record_count() noexcept;
[[nodiscard]] bool record_at(std::int32_t index, fennet_record& out) noexcept;
[[nodiscard]] std::int32_t call_count(const char* export_name) noexcept;
[[nodiscard]] std::int32_t overflow_count() noexcept;
void set_enabled(std::int32_t value) noexcept;
[[nodiscard]] std::int32_t enabled() noexcept;
void set_recording(bool on) noexcept;
void set_stderr(bool on) noexcept;
void set_level_mask(std::uint32_t mask) noexcept;

// The order of LogInit, LogWrite and LogDeinit as one binding keeps it: no
// write after a LogDeinit until the next LogInit, no LogDeinit while a write
// is still running. Counted whether or not recording is on.
void init_called() noexcept;
void deinit_called() noexcept;
void write_begins() noexcept;
void write_ends() noexcept;
[[nodiscard]] std::int32_t misuse_count() noexcept;

// A pause point for tests that must hold a call half-way: the next call of
// that export waits inside the library (see fennet_pause_next_call).
void pause_next_call(fennet_call call, void* entered, void* resume) noexcept;
void pause_if_armed(fennet_call call) noexcept;
// The pause of fennet_pause_next_line.
void pause_next_line(const wchar_t* containing, void* entered, void* resume) noexcept;
void pause_if_line_armed(const std::wstring& text) noexcept;
// True while a line pause is armed: then every line is formatted, to be
// compared with it.
[[nodiscard]] bool line_pause_waits() noexcept;

} // namespace fennet
