#include "step_log.h"

namespace proxyhost {

step_log::step_log() : rows_({"plug-in", "call", "result"}) {}

void step_log::expected(const std::string& plugin, const std::string& call,
                        const std::string& result) {
    rows_.add({plugin, call, result});
}

void step_log::unexpected(const std::string& plugin, const std::string& call,
                          const std::string& result) {
    rows_.add({plugin, call, result + "   <- unexpected"});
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
