#include "library_log.h"

#include "text.h"

#include "fennet_control.h"

#include <memory>
#include <string_view>

namespace proxyhost {

namespace {

constexpr std::uint32_t log_level_failure = 4;
constexpr std::wstring_view own_prefix = L"proxy_korvex::";

std::string short_function(std::wstring_view function) {
    if (function.starts_with(own_prefix))
        function.remove_prefix(own_prefix.size());
    return to_utf8(function);
}

} // namespace

std::vector<library_line> library_log::take_failures() {
    std::vector<library_line> lines;
    // A record is several kilobytes: one on the heap, reused.
    const auto record = std::make_unique<fennet_record>();
    const int count = fennet_record_count();
    for (; next_ < count; ++next_) {
        if (fennet_record_at(next_, record.get()) == 0)
            break;
        if (record->call != fennet_call_log_write || record->has_level == 0 ||
            record->level != log_level_failure)
            continue;
        lines.push_back({short_function(record->function), to_utf8(record->text)});
    }
    return lines;
}

void library_log::forget() {
    if (next_ < fennet_record_count())
        return;
    fennet_reset();
    next_ = 0;
}

} // namespace proxyhost
