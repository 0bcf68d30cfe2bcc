#include "plugin_session.h"

#include "dll_locations.h"

#include "output.h"
#include "text.h"

namespace proxyhost {

plugin_session::plugin_session(notification_queue& queue)
    : answers_(relay_), app_(queue, answers_), core_(queue, answers_) {}

plugin_session::~plugin_session() {
    tear_down();
}

int plugin_session::set_up(const char* channel, const std::optional<std::filesystem::path>& dll) {
    step_log log;
    std::string error;
    std::filesystem::path loaded;
    library_ = find_and_load(dll, loaded, error);
    log.record(library_ != nullptr, "", "LoadLibraryW(proxy_korvex.dll)",
               library_ != nullptr ? "loaded " + to_utf8(loaded.native()) : error);
    if (library_ != nullptr) {
        app_.create(*library_, log);
        core_.create(*library_, log);
        app_.init(host_, log);
        core_.init(host_, log);
        app_.get_view(log);
        core_.get_view(log);
        answers_.attach(app_.view());
        app_.start_communication(channel, log);
        core_.start_communication(channel, log);
        app_.start_observing(log);
        core_.start_observing(log);
    }
    return log.unexpected_count();
}

int plugin_session::tear_down() {
    if (library_ == nullptr)
        return 0;
    step_log log;
    core_.stop_observing(log);
    app_.stop_observing(log);
    stop_relay(log);
    core_.stop_communication(log);
    app_.stop_communication(log);
    core_.uninit(log);
    app_.uninit(log);
    core_.destroy(*library_, log);
    app_.destroy(*library_, log);
    library_.reset();
    log.expected("", "FreeLibrary(proxy_korvex.dll)", "done");
    return log.unexpected_count();
}

void plugin_session::stop_relay(step_log& log) {
    relay_.stop();
    answers_.attach(nullptr);
    const request_relay::totals counts = relay_.counts();
    log.record(counts.run == counts.handed, "host", "stop the request relay",
               "done, " + std::to_string(counts.run) + " of " + std::to_string(counts.handed) +
                   " handed request(s) run");
}

} // namespace proxyhost
