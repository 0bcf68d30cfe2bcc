#include "infra/logger_stream.h"

#include "infra/log_dll.h"
#include "infra/this_module.h"

namespace logging {

logger_stream::logger_stream(const wchar_t* function)
    : level_(log_level_failure), function_(function) {
    with_binding([&](const CLogDLL& log) { enabled_ = log.IsEnabled(); });
}

logger_stream::~logger_stream() {
    if (!enabled_)
        return;
    with_binding([&](const CLogDLL& log) {
        log.Write(0, level_, this_module(), function_, L"%s", text_.c_str());
    });
}

logger_stream& logger_stream::operator<<(const wchar_t* text) {
    if (enabled_)
        text_ += text != nullptr ? text : L"(null)";
    return *this;
}

logger_stream& logger_stream::operator<<(const std::wstring& text) {
    if (enabled_)
        text_ += text;
    return *this;
}

void logger_stream::append_decimal(bool negative, unsigned long long magnitude) {
    wchar_t digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        text_ += L'-';
    while (count != 0)
        text_ += digits[--count];
}

} // namespace logging
