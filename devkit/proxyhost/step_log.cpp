#include "step_log.h"

#include "output.h"
#include "text.h"

namespace proxyhost {

namespace {

// Wide enough for the longest call, DaloCreateObject("proxy.korvex.client.core").
constexpr std::size_t plugin_width = 9;
constexpr std::size_t call_width = 47;

void print_step(const std::string& plugin, const std::string& call, const std::string& result) {
    print_line("  " + pad(plugin, plugin_width) + pad(call, call_width) + result);
}

} // namespace

step_log::step_log() {
    print_step("plug-in", "call", "result");
}

void step_log::expected(const std::string& plugin, const std::string& call,
                        const std::string& result) {
    print_step(plugin, call, result);
}

void step_log::unexpected(const std::string& plugin, const std::string& call,
                          const std::string& result) {
    print_step(plugin, call, result + "   <- unexpected");
    ++unexpected_;
}

void step_log::record(bool as_expected, const std::string& plugin, const std::string& call,
                      const std::string& result) {
    if (as_expected)
        expected(plugin, call, result);
    else
        unexpected(plugin, call, result);
}

} // namespace proxyhost
