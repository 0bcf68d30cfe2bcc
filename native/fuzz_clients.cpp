#include "fuzz_clients.h"

#include "fennet_control.h"
#include "fuzz_check.h"
#include "support/escaped_text_model.h"

#include <proxy_korvex/exports.h>
#include <proxy_korvex/interface_ids.h>

#include <string>

namespace pk_native_fuzz {

using pk_fuzz::expect;

namespace {

constexpr std::uint32_t data_level = 16; // the library's log_level_data

template <typename Client>
Client* made_and_bound(const wchar_t* name, const GUID& base_iid, const GUID& client_iid,
                       IPluginHost& host, IServPlugin*& plugin) {
    void* made = nullptr;
    expect(DaloCreateObject(name, &base_iid, &made) == 0 && made != nullptr,
           "DaloCreateObject makes the plug-in");
    plugin = static_cast<IServPlugin*>(made);
    expect(plugin->Init(&host) == 0, "Init binds the host");
    auto* client = static_cast<Client*>(plugin->GetInterface(&client_iid));
    expect(client != nullptr, "the plug-in offers its client");
    expect(client->initialize_communication("proxy") == 0,
           "initialize_communication binds to the double's channel");
    return client;
}

} // namespace

template <typename Base>
void recording_observer<Base>::proxy_changed(std::int32_t type,
                                             const proxy_korvex::proxy_set* set) {
    expect(set != nullptr, "proxy_changed: a record");
    observed call{observed::kind::proxy_changed, type};
    call.record = *set;
    calls.push_back(call);
}

template class recording_observer<proxy_korvex::client_observer_app>;
template class recording_observer<proxy_korvex::client_observer_core>;

void data_lines::skip() {
    seen_ = fennet_record_count();
}

std::vector<units> data_lines::take() {
    std::vector<units> taken;
    const std::int32_t count = fennet_record_count();
    expect(fennet_overflow_count() == 0, "every line of a run recorded");
    for (; seen_ < count; ++seen_) {
        static fennet_record record;
        expect(fennet_record_at(seen_, &record) == 1, "a recorded line can be read");
        if (record.call != fennet_call_log_write || record.has_level == 0 ||
            record.level != data_level)
            continue;
        units text;
        for (std::size_t i = 0; i < FENNET_TEXT_CHARS && record.text[i] != L'\0'; ++i)
            text.push_back(record.text[i]);
        taken.push_back(std::move(text));
    }
    return taken;
}

plugins::plugins() {
    fennet_reset();
    the_bus().begin_run();
    app = made_and_bound<proxy_korvex::iclient_app>(
        proxy_korvex::app_plugin_name, proxy_korvex::iid_base_a, proxy_korvex::iid_iclient_app,
        host_, app_plugin_);
    app_subscription = the_bus().proxy_channel().newest();
    core = made_and_bound<proxy_korvex::iclient_core>(
        proxy_korvex::core_plugin_name, proxy_korvex::iid_base_b, proxy_korvex::iid_iclient_core,
        host_, core_plugin_);
    core_subscription = the_bus().proxy_channel().newest();
    expect(app_subscription != nullptr && core_subscription != nullptr &&
               app_subscription != core_subscription,
           "each plug-in subscribes once");
    expect(app->add_observer(&app_observer, 1) && core->add_observer(&core_observer, 2),
           "each plug-in registers its observer");
    lines.skip();
}

plugins::~plugins() {
    expect(app->uninitialize_communication() == 0 && core->uninitialize_communication() == 0,
           "uninitialize_communication matches the binding");
    // The app plug-in keeps its subscription until its last UnInit; the
    // core plug-in's went with its binding.
    expect(the_bus().proxy_channel().live_subscriptions() == 1,
           "the core plug-in unsubscribes with its last uninitialize_communication");
    app_plugin_->UnInit();
    core_plugin_->UnInit();
    DaloDestroyObject(proxy_korvex::app_plugin_name, app_plugin_);
    DaloDestroyObject(proxy_korvex::core_plugin_name, core_plugin_);
    expect(the_bus().proxy_channel().live_subscriptions() == 0,
           "every subscription ended by the end of the plug-ins");
    expect(the_bus().proxy_channel().reply_taken(), "every reply set up was asked for");
    expect_requests_given_back();
}

units line(std::string_view text, const units& more) {
    units out(text.begin(), text.end());
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

units decimal(std::int32_t value) {
    return line(std::to_string(value));
}

units operator+(units a, const units& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

units field_text(const wchar_t (&field)[proxy_korvex::proxy_text_capacity]) {
    units out;
    for (std::size_t i = 0; i < proxy_korvex::proxy_text_capacity && field[i] != L'\0'; ++i)
        out.push_back(field[i]);
    return out;
}

units shown(const units& text) {
    return pk_model::escaped(text);
}

void expect_requests_given_back() {
    for (const auto& request : the_bus().requests())
        expect(references_given_back(*request) == 1,
               "a request's references all given back: create_message's and the bus's");
}

} // namespace pk_native_fuzz
