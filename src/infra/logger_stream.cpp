/*
 * Buffers a line's pieces in a wide string stream and sends them through the logging binding on
 * destruction.
 */
#include "infra/logger_stream.h"

#include "infra/log_dll.h"
#include "infra/this_module.h"

namespace logging {

logger_stream::logger_stream(const wchar_t* function)
    : std::basic_ostringstream<wchar_t>(std::ios_base::out), level_(log_level_failure),
      function_(function) {
    with_binding([&](const CLogDLL& log) { enabled_ = log.IsEnabled(); });
}

logger_stream::~logger_stream() {
    if (!enabled_)
        return;
    with_binding([&](const CLogDLL& log) {
        // Built inside the callback, so with_binding swallows a failed allocation before it can
        // leave the destructor.
        const std::wstring content = str();
        log.Write(0, level_, this_module(), function_, L"%s", content.c_str());
    });
}

logger_stream& logger_stream::operator<<(const wchar_t* text) {
    // The standard inserter has undefined behaviour for a null pointer, hence the substitute text.
    if (enabled_)
        base() << (text != nullptr ? text : L"(null)");
    return *this;
}

logger_stream& logger_stream::operator<<(const std::wstring& text) {
    if (enabled_)
        base() << text;
    return *this;
}

} // namespace logging
