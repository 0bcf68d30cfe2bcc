#pragma once

// The plug-ins of one fuzz run, over the bus double (fuzz_bus_double.h):
// both made by DaloCreateObject, bound to a small host, to "proxy" and to
// an observer each; and what a run checks beside the readers' model: what
// the observers were told, and the data lines that the logging library
// recorded meanwhile.

#include "fuzz_bus_double.h"
#include "support/fake_host.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/proxy_set.h>
#include <proxy_korvex/serv_plugin.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pk_native_fuzz {

using units = std::vector<wchar_t>;

// One call of an observer, with a copy of the record it was lent.
struct observed {
    enum class kind { settings_changed, type_changed, usage_state_changed, proxy_changed };
    kind what;
    std::int32_t value = 0; // the type or the state
    proxy_korvex::proxy_set record{};
};

template <typename Base>
class recording_observer final : public Base {
public:
    void proxy_settings_changed() override { calls.push_back({observed::kind::settings_changed}); }
    void proxy_type_changed(std::int32_t type) override {
        calls.push_back({observed::kind::type_changed, type});
    }
    void proxy_usage_state_changed(std::int32_t state) override {
        calls.push_back({observed::kind::usage_state_changed, state});
    }
    void proxy_changed(std::int32_t type, const proxy_korvex::proxy_set* set) override;

    std::vector<observed> calls;
};

// The data lines (log level data) written since the last call, each the
// text that the logging library formatted.
class data_lines {
public:
    // Skips what is already recorded.
    void skip();
    [[nodiscard]] std::vector<units> take();

private:
    std::int32_t seen_ = 0;
};

// Both plug-ins, bound for the length of a run: open() makes, initialises,
// binds and registers them, close() undoes it all and checks that nothing
// of the bus is left with the library.
class plugins {
public:
    plugins();
    ~plugins();
    plugins(const plugins&) = delete;
    plugins& operator=(const plugins&) = delete;

    proxy_korvex::iclient_app* app = nullptr;
    proxy_korvex::iclient_core* core = nullptr;
    subscription_double* app_subscription = nullptr;
    subscription_double* core_subscription = nullptr;
    recording_observer<proxy_korvex::client_observer_app> app_observer;
    recording_observer<proxy_korvex::client_observer_core> core_observer;
    data_lines lines;

private:
    pk_test::fake_host host_;
    IServPlugin* app_plugin_ = nullptr;
    IServPlugin* core_plugin_ = nullptr;
};

// The units of an 8-bit text, widened unit by unit, then `more`.
[[nodiscard]] units line(std::string_view text, const units& more = {});
[[nodiscard]] units decimal(std::int32_t value);
// Two texts one after the other.
[[nodiscard]] units operator+(units a, const units& b);
// The 16-bit text of a field up to its NUL (the readers' model checks that
// it has one).
[[nodiscard]] units field_text(const wchar_t (&field)[proxy_korvex::proxy_text_capacity]);
// The text as a data line shows a text from outside: escaped.
[[nodiscard]] units shown(const units& text);

// Every reference that the double handed out with a request came back: the
// one of create_message, and the ones the library took for the bus.
void expect_requests_given_back();

} // namespace pk_native_fuzz
