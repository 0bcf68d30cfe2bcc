#include "infra/log_library.h"

#include "infra/this_module.h"

#include <cstdint>
#include <cstring>

// The devkit's logging library, linked into every native program. Its
// entry points are the names a binding looks up; those only looked up take
// nothing and answer 0.
extern "C" {
logging::LogInit_fn LogInit;
logging::LogDeinit_fn LogDeinit;
logging::LogWrite_fn LogWrite;
logging::LogIsEnabled_fn LogIsEnabled;
logging::LogUninitDeskMetrics_fn LogUninitDeskMetrics;
logging::LogRemoveModule_fn LogRemoveModule;
std::int32_t LogApplySettings();
std::int32_t LogSetSettingsFile();
std::int32_t LogEnable();
std::int32_t LogSetLevel();
std::int32_t LogSetPath();
std::int32_t LogSetType();
std::int32_t LogSetMode();
std::int32_t LogSetMaxSize();
std::int32_t LogSetDepth();
std::int32_t LogMonitorSettings();
std::int32_t LogGetLevel();
std::int32_t LogTrackEvent();
std::int32_t LogTrackEventData();
}

namespace logging {
namespace {

// The library's "handle": it is linked in, so any non-null mark will do.
char linked_library_marker = 0;

struct entry_point {
    const char* name;
    void* address;
};

template <typename Function>
constexpr entry_point entry(const char* name, Function* function) {
    return {name, reinterpret_cast<void*>(function)};
}

const entry_point entry_points[] = {
    entry("LogInit", &LogInit),
    entry("LogDeinit", &LogDeinit),
    entry("LogWrite", &LogWrite),
    entry("LogIsEnabled", &LogIsEnabled),
    entry("LogUninitDeskMetrics", &LogUninitDeskMetrics),
    entry("LogRemoveModule", &LogRemoveModule),
    entry("LogApplySettings", &LogApplySettings),
    entry("LogSetSettingsFile", &LogSetSettingsFile),
    entry("LogEnable", &LogEnable),
    entry("LogSetLevel", &LogSetLevel),
    entry("LogSetPath", &LogSetPath),
    entry("LogSetType", &LogSetType),
    entry("LogSetMode", &LogSetMode),
    entry("LogSetMaxSize", &LogSetMaxSize),
    entry("LogSetDepth", &LogSetDepth),
    entry("LogMonitorSettings", &LogMonitorSettings),
    entry("LogGetLevel", &LogGetLevel),
    entry("LogTrackEvent", &LogTrackEvent),
    entry("LogTrackEventData", &LogTrackEventData),
};

} // namespace

log_library find_log_library() {
    return log_library(reinterpret_cast<caller_module>(&linked_library_marker));
}

any_entry_point* find_log_entry(caller_module library, const char* name) noexcept {
    if (library == nullptr || name == nullptr)
        return nullptr;
    for (const entry_point& point : entry_points) {
        if (std::strcmp(point.name, name) == 0)
            return reinterpret_cast<any_entry_point*>(point.address);
    }
    return nullptr;
}

} // namespace logging
