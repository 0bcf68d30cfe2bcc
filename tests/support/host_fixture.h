#pragma once

// A host's set-up for tests: loads proxy_korvex.dll, creates both plug-ins,
// binds them to a host and gets their views. The devkit bus and logging
// library are loaded by the test program itself (it links them), as the
// suite's host has them. Every test ends with no message reference left.

#include "support/fake_host.h"
#include "support/loaded_library.h"
#include "support/log_records.h"
#include "support/plain_messages.h"
#include "support/plugin_dll.h"
#include "support/recording_observer.h"

#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <fennet_control.h>
#include <korvex_control.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>

namespace pk_test {

// The service's state that request tests start from: every value set, the
// credentials the secret ones.
inline korvex_service_state seeded_service_state() {
    korvex_service_state state{};
    state.enabled = 1;
    state.type = 2;
    state.id = 7;
    state.port = 8080;
    wcscpy_s(state.ip, L"10.0.0.1");
    wcscpy_s(state.user_name, secret_user);
    wcscpy_s(state.password, secret_password);
    return state;
}

inline bool same_record(const proxy_korvex::proxy_set& a, const proxy_korvex::proxy_set& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class host_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        korvex_control_reset();
        fennet_reset();
        dll = std::make_unique<plugin_dll>();
        app_plugin = dll->create(proxy_korvex::app_plugin_name);
        core_plugin = dll->create(proxy_korvex::core_plugin_name);
        ASSERT_NE(app_plugin, nullptr);
        ASSERT_NE(core_plugin, nullptr);
        ASSERT_EQ(app_plugin->Init(&host), proxy_korvex::error_success);
        ASSERT_EQ(core_plugin->Init(&host), proxy_korvex::error_success);
        app = static_cast<proxy_korvex::iclient_app*>(
            app_plugin->GetInterface(&proxy_korvex::iid_iclient_app));
        core = static_cast<proxy_korvex::iclient_core*>(
            core_plugin->GetInterface(&proxy_korvex::iid_iclient_core));
        ASSERT_NE(app, nullptr);
        ASSERT_NE(core, nullptr);
    }

    void TearDown() override {
        release_plugins();
        korvex_control_flush();
        EXPECT_EQ(korvex_control_live_references(), 0) << "a message reference was not released";
        EXPECT_EQ(korvex_control_misuse_count(), 0u) << "a message was used after its release";
        EXPECT_FALSE(any_record_contains(secret_user)) << "the user name reached a log line";
        EXPECT_FALSE(any_record_contains(secret_password)) << "the password reached a log line";
        dll.reset();
    }

    void release_plugins() {
        if (app_plugin != nullptr) {
            app_plugin->UnInit();
            dll->destroy(proxy_korvex::app_plugin_name, app_plugin);
            app_plugin = nullptr;
        }
        if (core_plugin != nullptr) {
            core_plugin->UnInit();
            dll->destroy(proxy_korvex::core_plugin_name, core_plugin);
            core_plugin = nullptr;
        }
    }

    void bind_both() {
        ASSERT_EQ(app->initialize_communication("proxy"), proxy_korvex::error_success);
        ASSERT_EQ(core->initialize_communication("proxy"), proxy_korvex::error_success);
    }

    fake_host host;
    std::unique_ptr<plugin_dll> dll;
    IServPlugin* app_plugin = nullptr;
    IServPlugin* core_plugin = nullptr;
    proxy_korvex::iclient_app* app = nullptr;
    proxy_korvex::iclient_core* core = nullptr;
};

// Both plug-ins bound to the "proxy" channel, each with a recording observer
// registered: what most tests of deliveries start from.
class observed_host_fixture : public host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        bind_both();
        ASSERT_TRUE(app->add_observer(&app_seen, 1));
        ASSERT_TRUE(core->add_observer(&core_seen, 1));
    }

    app_observer app_seen;
    core_observer core_seen;
};

} // namespace pk_test
