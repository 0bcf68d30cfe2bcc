#pragma once

// Reads the records of a loaded devkit fennet.dll through its control
// exports, found by name, so that it works as well for the copy a program
// imports as for one loaded by hand from another folder.

#include "fennet_control.h"

#include <proxy_korvex/dll_export.h>

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace pk_test {

class fennet_recorder {
public:
    explicit fennet_recorder(HMODULE fennet)
        : reset_(get<decltype(fennet_reset)>(fennet, "fennet_reset")),
          count_(get<decltype(fennet_record_count)>(fennet, "fennet_record_count")),
          at_(get<decltype(fennet_record_at)>(fennet, "fennet_record_at")),
          set_enabled_(get<decltype(fennet_set_enabled)>(fennet, "fennet_set_enabled")),
          set_stderr_(get<decltype(fennet_set_stderr)>(fennet, "fennet_set_stderr")),
          set_level_mask_(get<decltype(fennet_set_level_mask)>(fennet, "fennet_set_level_mask")) {}

    void reset() const { reset_(); }
    void set_enabled(std::int32_t value) const { set_enabled_(value); }
    void set_stderr(bool on) const { set_stderr_(on ? 1 : 0); }
    void set_level_mask(std::uint32_t mask) const { set_level_mask_(mask); }

    [[nodiscard]] std::vector<fennet_record> records() const {
        std::vector<fennet_record> out(static_cast<std::size_t>(count_()));
        for (std::size_t i = 0; i < out.size(); ++i)
            at_(static_cast<std::int32_t>(i), &out[i]);
        return out;
    }

    // The LogWrite records only.
    [[nodiscard]] std::vector<fennet_record> lines() const {
        std::vector<fennet_record> all = records();
        std::erase_if(all, [](const fennet_record& r) { return r.call != fennet_call_log_write; });
        return all;
    }

    // The export names of every record, in order of the calls.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::vector<std::string> names;
        for (const fennet_record& r : records())
            names.emplace_back(r.export_name);
        return names;
    }

private:
    template <typename Function>
    static Function* get(HMODULE module, const char* name) {
        if (module == nullptr)
            throw std::runtime_error("fennet.dll is not loaded");
        auto* address = proxy_korvex::find_export<Function>(module, name);
        if (address == nullptr)
            throw std::runtime_error(std::string("fennet.dll lacks ") + name);
        return address;
    }

    decltype(&fennet_reset) reset_;
    decltype(&fennet_record_count) count_;
    decltype(&fennet_record_at) at_;
    decltype(&fennet_set_enabled) set_enabled_;
    decltype(&fennet_set_stderr) set_stderr_;
    decltype(&fennet_set_level_mask) set_level_mask_;
};

// The tear-down's calls, in their order.
inline const std::vector<std::string> teardown_calls = {"LogDeinit", "LogUninitDeskMetrics",
                                                        "LogRemoveModule"};

} // namespace pk_test
