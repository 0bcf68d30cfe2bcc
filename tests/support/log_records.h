#pragma once

// What the devkit logging library received, read back for assertions.

#include <fennet_control.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pk_test {

struct log_line {
    int step = 0;
    std::uint32_t level = 0;
    void* module = nullptr;
    std::wstring function;
    std::wstring format;
    std::wstring text;
};

// Every LogWrite since the last fennet_reset, oldest first.
inline std::vector<log_line> log_lines() {
    std::vector<log_line> lines;
    const std::int32_t count = fennet_record_count();
    fennet_record record{};
    for (std::int32_t i = 0; i < count; ++i) {
        if (fennet_record_at(i, &record) == 0 || record.call != fennet_call_log_write)
            continue;
        lines.push_back({record.step, record.level, record.module, record.function, record.format,
                         record.text});
    }
    return lines;
}

// The lines that are neither entry nor exit lines of a trace scope.
inline std::vector<log_line> message_lines() {
    std::vector<log_line> lines;
    for (log_line& line : log_lines())
        if (line.step == 0)
            lines.push_back(std::move(line));
    return lines;
}

// "function: text" of each line that is not a trace line, for readable
// comparisons of whole sequences.
inline std::vector<std::wstring> message_texts() {
    std::vector<std::wstring> texts;
    for (const log_line& line : message_lines())
        texts.push_back(line.function + L": " + line.text);
    return texts;
}

// Each line, trace lines included, as "<level> function: text".
inline std::vector<std::wstring> all_texts() {
    std::vector<std::wstring> texts;
    for (const log_line& line : log_lines())
        texts.push_back(std::to_wstring(line.level) + L" " + line.function + L": " + line.text);
    return texts;
}

inline bool any_record_contains(const std::wstring& needle) {
    const std::int32_t count = fennet_record_count();
    fennet_record record{};
    for (std::int32_t i = 0; i < count; ++i) {
        if (fennet_record_at(i, &record) == 0)
            continue;
        if (std::wstring(record.text).find(needle) != std::wstring::npos ||
            std::wstring(record.function).find(needle) != std::wstring::npos ||
            std::wstring(record.format).find(needle) != std::wstring::npos)
            return true;
    }
    return false;
}

} // namespace pk_test
