#pragma once

/*
 * Control exports of the devkit logging library (fennet.dll).
 *
 * The devkit fennet.dll stands in for the suite's logging library. Besides the
 * logging exports (LogInit, LogWrite, LogIsEnabled, ...) it records every call
 * it receives, and these plain C functions let a test or a sample host read
 * the records and steer the library.
 *
 * Two ways to reach them:
 *   - link the import library (CMake target `proxy_korvex::devkit_log`)
 *     and call them directly; the program then loads the fennet.dll of its
 *     own folder at start-up;
 *   - or, for a copy loaded by hand (LoadLibraryW), find them by name with
 *     proxy_korvex::find_export<decltype(fennet_record_count)> and so on
 *     (include/proxy_korvex/dll_export.h).
 *
 * Every function is thread-safe: lines arrive from many threads, and a test
 * may read while another thread writes.
 *
 * Output (besides the records): by default nothing is written anywhere.
 *   FENNET_LOG_STDERR=1       write every line to standard error;
 *   FENNET_LOG_FILE=<path>    append every line to that file (UTF-8);
 *   FENNET_LOG_LEVELS=<mask>  only levels whose bits are in the mask are
 *                             output (decimal or 0x hex; default all). The
 *                             mask filters output only, never the records.
 * The environment is read when the DLL is loaded. fennet_set_stderr() and
 * fennet_set_level_mask() change the settings at run time.
 * A line reads "<thread id> <level> <indent><formatted text>", followed by
 * " (<function>)" for lines outside the entry and exit lines of a scope. The
 * indent is two blanks per open nesting step (an entry line opens one, an
 * exit line closes one), counted per thread.
 */

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
#define FENNET_API /* the native test build links the library into its programs */
#elif defined(FENNET_BUILDING_DLL)
#define FENNET_API /* the DLL's .def file lists its exports */
#else
#define FENNET_API __declspec(dllimport)
#endif

/* Which export was called. */
typedef enum fennet_call {
    fennet_call_other = 0, /* an export that is only looked up (LogSetLevel, ...) */
    fennet_call_log_init = 1,
    fennet_call_log_deinit = 2,
    fennet_call_log_write = 3,
    fennet_call_log_is_enabled = 4,
    fennet_call_log_uninit_desk_metrics = 5,
    fennet_call_log_remove_module = 6
} fennet_call;

/* Sizes of the text fields, in characters including the terminating NUL.
 * Longer texts are cut to fit (and still NUL-terminated). */
#define FENNET_EXPORT_CHARS 32
#define FENNET_FUNCTION_CHARS 512
#define FENNET_FORMAT_CHARS 256
#define FENNET_TEXT_CHARS 2048
#define FENNET_ARGUMENT_CHARS 256

/* The most records kept; later calls are counted in fennet_overflow_count()
 * but not stored. fennet_reset() clears both. */
#define FENNET_MAX_RECORDS 100000

/* One call received by the library. Fields a call does not carry are zero
 * (or empty texts). */
typedef struct fennet_record {
    uint64_t sequence;                     /* 1 for the first call after a reset */
    fennet_call call;                      /* which export */
    char export_name[FENNET_EXPORT_CHARS]; /* its name, e.g. "LogWrite" */
    uint32_t thread_id;                    /* GetCurrentThreadId of the caller */
    /* LogWrite only: */
    int32_t step;                            /* the signed 16-bit nesting step */
    int32_t has_level;                       /* 0 when the level pointer was null */
    uint32_t level;                          /* *level */
    void* module;                            /* the module handle passed (an HMODULE) */
    int32_t has_function;                    /* 0 when the function pointer was null */
    wchar_t function[FENNET_FUNCTION_CHARS]; /* the function name */
    int32_t has_format;                      /* 0 when the format pointer was null */
    wchar_t format[FENNET_FORMAT_CHARS];     /* the format as passed */
    wchar_t text[FENNET_TEXT_CHARS];         /* the format applied to the arguments */
    /* LogRemoveModule only: */
    int32_t has_argument;                 /* 0 when the name pointer was null */
    char argument[FENNET_ARGUMENT_CHARS]; /* the 8-bit name passed */
} fennet_record;

/* Clears the records and the overflow count; sets LogIsEnabled's answer back
 * to 1 and recording back on; the indent of every thread starts again at 0.
 * Output settings are left as they are. */
FENNET_API void fennet_reset(void);

/* Number of records stored. */
FENNET_API int32_t fennet_record_count(void);

/* Copies record `index` (0 = oldest) to *out. Returns 1, or 0 when index is
 * out of range or out is null (then *out is untouched). */
FENNET_API int32_t fennet_record_at(int32_t index, fennet_record* out);

/* Number of stored records of one export, by name ("LogInit", "LogWrite", ...). */
FENNET_API int32_t fennet_call_count(const char* export_name);

/* Calls not stored because FENNET_MAX_RECORDS was reached. */
FENNET_API int32_t fennet_overflow_count(void);

/* Calls that one user of the library never makes, counted whether or not
 * recording is on: a LogWrite after a LogDeinit with no LogInit since, and a
 * LogDeinit while a LogWrite is still running on another thread. (Two
 * modules bound to one copy can make both legitimately.) fennet_reset()
 * sets it back to 0. */
FENNET_API int32_t fennet_misuse_count(void);

/* Holds the next call of one export half-way, for a test that must act while
 * it runs: that call (LogWrite: after it counts as running, before it is
 * recorded; LogDeinit: before it is recorded) signals the Win32 event
 * `entered` and waits until `resume` is signalled. Once only; a later call
 * replaces an armed pause, fennet_call_other disarms it, and so does
 * fennet_reset(). The events stay the caller's. */
FENNET_API void fennet_pause_next_call(fennet_call call, void* entered, void* resume);

/* The same for the next LogWrite, on any thread, whose line contains the
 * text `containing` (the line as formatted, without its function name):
 * it signals `entered` and waits for `resume` before it is recorded. Once
 * only; a null `containing` disarms it, and so does fennet_reset(). Armed
 * beside fennet_pause_next_call, not instead of it. */
FENNET_API void fennet_pause_next_line(const wchar_t* containing, void* entered, void* resume);

/* The value LogIsEnabled returns (default 1). Any 32-bit value; callers read
 * only its low 8 bits, so 0x100 means "disabled" to them. */
FENNET_API void fennet_set_enabled(int32_t value);

/* Recording on (non-zero, the default) or off. With recording off nothing is
 * stored; with recording off and no output set (neither standard error nor
 * a file), LogWrite returns at once, before it formats, allocates or locks,
 * as a logging library with its output off does. It still counts itself for
 * fennet_misuse_count() and stops at an armed fennet_pause_next_call, and an
 * armed fennet_pause_next_line makes it format every line again. */
FENNET_API void fennet_set_recording(int32_t on);

/* Writes every line to standard error (non-zero) or not (0), indented by
 * nesting step; what a sample host's --trace option switches on. */
FENNET_API void fennet_set_stderr(int32_t on);

/* Which levels are output (to stderr or the file): bit mask, default all. */
FENNET_API void fennet_set_level_mask(uint32_t mask);

#ifdef __cplusplus
} /* extern "C" */
#endif
