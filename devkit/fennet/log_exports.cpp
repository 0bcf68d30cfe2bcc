// The logging exports other than LogWrite, and the control exports. Only the
// full build has them; the write-only build leaves this file out.
//
// The exports that a client only looks up and never calls have no fixed
// type; here they take nothing and return 0, and are recorded all the same.

#include "fennet_control.h"

#include "fennet_state.h"

#include "fennet/fennet_entry_points.h"

#include <cstdint>

namespace {

void record_plain(fennet_call call, const char* name) noexcept {
    fennet::call_info info;
    info.call = call;
    info.export_name = name;
    fennet::record(info);
}

} // namespace

extern "C" {

// Declared with the types that callers look them up as.
logging::LogInit_fn LogInit;
logging::LogDeinit_fn LogDeinit;
logging::LogUninitDeskMetrics_fn LogUninitDeskMetrics;
logging::LogRemoveModule_fn LogRemoveModule;
logging::LogIsEnabled_fn LogIsEnabled;

void LogInit(void) {
    fennet::init_called();
    record_plain(fennet_call_log_init, "LogInit");
}
void LogDeinit(void) {
    fennet::pause_if_armed(fennet_call_log_deinit);
    fennet::deinit_called();
    record_plain(fennet_call_log_deinit, "LogDeinit");
}
void LogUninitDeskMetrics(void) {
    record_plain(fennet_call_log_uninit_desk_metrics, "LogUninitDeskMetrics");
}

void LogRemoveModule(const char* name) {
    fennet::call_info info;
    info.call = fennet_call_log_remove_module;
    info.export_name = "LogRemoveModule";
    info.argument = name;
    info.has_argument = true;
    fennet::record(info);
}

std::int32_t LogIsEnabled(void) {
    record_plain(fennet_call_log_is_enabled, "LogIsEnabled");
    return fennet::enabled();
}

#define FENNET_LOOKED_UP_ONLY(name)                                                                \
    std::int32_t name(void);                                                                       \
    std::int32_t name(void) {                                                                      \
        record_plain(fennet_call_other, #name);                                                    \
        return 0;                                                                                  \
    }

FENNET_LOOKED_UP_ONLY(LogApplySettings)
FENNET_LOOKED_UP_ONLY(LogSetSettingsFile)
FENNET_LOOKED_UP_ONLY(LogEnable)
FENNET_LOOKED_UP_ONLY(LogSetLevel)
FENNET_LOOKED_UP_ONLY(LogSetPath)
FENNET_LOOKED_UP_ONLY(LogSetType)
FENNET_LOOKED_UP_ONLY(LogSetMode)
FENNET_LOOKED_UP_ONLY(LogSetMaxSize)
FENNET_LOOKED_UP_ONLY(LogSetDepth)
FENNET_LOOKED_UP_ONLY(LogMonitorSettings)
FENNET_LOOKED_UP_ONLY(LogGetLevel)
FENNET_LOOKED_UP_ONLY(LogTrackEvent)
FENNET_LOOKED_UP_ONLY(LogTrackEventData)

#undef FENNET_LOOKED_UP_ONLY

void fennet_reset(void) {
    fennet::reset();
}
std::int32_t fennet_record_count(void) {
    return fennet::record_count();
}
std::int32_t fennet_record_at(std::int32_t index, fennet_record* out) {
    if (out == nullptr)
        return 0;
    return fennet::record_at(index, *out) ? 1 : 0;
}
std::int32_t fennet_call_count(const char* export_name) {
    return fennet::call_count(export_name);
}
std::int32_t fennet_overflow_count(void) {
    return fennet::overflow_count();
}
std::int32_t fennet_misuse_count(void) {
    return fennet::misuse_count();
}
void fennet_pause_next_call(fennet_call call, void* entered, void* resume) {
    fennet::pause_next_call(call, entered, resume);
}

void fennet_pause_next_line(const wchar_t* containing, void* entered, void* resume) {
    fennet::pause_next_line(containing, entered, resume);
}
void fennet_set_enabled(std::int32_t value) {
    fennet::set_enabled(value);
}
void fennet_set_recording(std::int32_t on) {
    fennet::set_recording(on != 0);
}
void fennet_set_stderr(std::int32_t on) {
    fennet::set_stderr(on != 0);
}
void fennet_set_level_mask(std::uint32_t mask) {
    fennet::set_level_mask(mask);
}

} // extern "C"
