// Both plug-ins bound to the devkit bus in one native program, with
// notifications pushed from several threads through the bus's delivery
// threads, requests made alongside, and the plug-ins torn down while
// deliveries run. Under ThreadSanitizer and AddressSanitizer (the linux-tsan
// and linux-asan presets), so that every thread of the library, the bus and
// the logging library is watched.
//
// Written with standard C++ alone: the program's wchar_t is 16 bits
// (-fshort-wchar) while the C library's wide functions read 32-bit units, so
// texts are compared unit by unit against char16_t literals.

#include "fennet_control.h"
#include "korvex_control.h"
#include "support/fake_host.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/serv_plugin.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the native tree's wchar_t is UTF-16");

using proxy_korvex::proxy_set;

constexpr std::size_t pusher_count = 4;
constexpr int pushes_per_thread = 150;
constexpr int requests_per_thread = 20;
// Ports of pushed records: first_port + the pusher's index.
constexpr std::uint32_t first_port = 40000;

// Texts beyond ASCII, a surrogate pair among them: a 32-bit reading of them
// loses or mixes units.
constexpr char16_t pushed_ip[] = u"h\u00f6st-\u4e2d.\U0001F600.example";
constexpr char16_t pushed_user[] = u"\u00fcser";
constexpr char16_t seeded_ip[] = u"seeded-\u00e9.example";

template <std::size_t N>
void put_units(wchar_t (&field)[N], const char16_t* text) {
    std::size_t i = 0;
    for (; text[i] != u'\0' && i + 1 < N; ++i)
        field[i] = static_cast<wchar_t>(text[i]);
    field[i] = L'\0';
}

bool same_units(const wchar_t* actual, const char16_t* expected) {
    for (std::size_t i = 0;; ++i) {
        if (static_cast<char16_t>(actual[i]) != expected[i])
            return false;
        if (expected[i] == u'\0')
            return true;
    }
}

korvex_property integer_property(const char* name, std::int64_t value) {
    korvex_property p{};
    std::strncpy(p.name, name, sizeof p.name - 1);
    p.kind = korvex_kind_integer;
    p.integer = value;
    return p;
}

korvex_property text_property(const char* name, const char* value) {
    korvex_property p{};
    std::strncpy(p.name, name, sizeof p.name - 1);
    p.kind = korvex_kind_string;
    std::strncpy(p.text, value, sizeof p.text - 1);
    return p;
}

korvex_property wide_property(const char* name, const char16_t* value) {
    korvex_property p{};
    std::strncpy(p.name, name, sizeof p.name - 1);
    p.kind = korvex_kind_wstring;
    put_units(p.wtext, value);
    return p;
}

// A "proxy_changed" notification as the service sends it, with the record
// of one pusher.
std::vector<korvex_property> proxy_changed(std::uint32_t port) {
    return {text_property("module", "proxy"),
            integer_property("version", 1),
            text_property("method", "proxy_changed"),
            integer_property("type", 1),
            integer_property("id", 7),
            integer_property("port", port),
            wide_property("ip", pushed_ip),
            wide_property("user_name", pushed_user),
            wide_property("password", u"")};
}

// Counts what it is told, per pusher, and whether a callback is running;
// runs what it was given to do at its first "proxy_changed", once.
template <typename Base>
class counting_observer final : public Base {
public:
    using action = void (*)(void* context);

    void at_first_change(action act, void* context) {
        first_change_context_ = context;
        first_change_.store(act);
    }
    [[nodiscard]] bool acted() const { return acted_.load(); }

    void proxy_settings_changed() override { count_other(); }
    void proxy_type_changed(std::int32_t) override { count_other(); }
    void proxy_usage_state_changed(std::int32_t) override { count_other(); }
    void proxy_changed(std::int32_t type, const proxy_set* set) override {
        running_.fetch_add(1);
        calls_.fetch_add(1);
        if (const action act = first_change_.exchange(nullptr)) {
            act(first_change_context_);
            acted_.store(true);
        }
        if (set == nullptr || type != 1 || set->id != 7 || !same_units(set->ipAdr, pushed_ip) ||
            !same_units(set->user_name, pushed_user) || !same_units(set->password, u"")) {
            wrong_.fetch_add(1);
        } else if (set->port >= first_port && set->port < first_port + pusher_count) {
            per_pusher_[set->port - first_port].fetch_add(1);
        } else {
            wrong_.fetch_add(1);
        }
        running_.fetch_sub(1);
    }

    [[nodiscard]] int from_pusher(std::size_t index) const { return per_pusher_[index].load(); }
    [[nodiscard]] int calls() const { return calls_.load(); }
    [[nodiscard]] int wrong() const { return wrong_.load(); }
    [[nodiscard]] int running() const { return running_.load(); }

private:
    void count_other() {
        running_.fetch_add(1);
        calls_.fetch_add(1);
        running_.fetch_sub(1);
    }

    std::array<std::atomic<int>, pusher_count> per_pusher_{};
    std::atomic<int> calls_{0};
    std::atomic<int> wrong_{0};
    std::atomic<int> running_{0};
    std::atomic<action> first_change_{nullptr};
    void* first_change_context_ = nullptr;
    std::atomic<bool> acted_{false};
};

// One plug-in made by DaloCreateObject, initialised and bound to "proxy".
template <typename Client>
struct bound_plugin {
    const wchar_t* name = nullptr;
    IServPlugin* plugin = nullptr;
    Client* client = nullptr;

    void bind(const wchar_t* plugin_name, const GUID& client_iid, IPluginHost& host) {
        name = plugin_name;
        void* made = nullptr;
        ASSERT_EQ(DaloCreateObject(name, &proxy_korvex::iid_base_a, &made), 0u);
        ASSERT_NE(made, nullptr);
        plugin = static_cast<IServPlugin*>(made);
        ASSERT_EQ(plugin->Init(&host), 0u);
        client = static_cast<Client*>(plugin->GetInterface(&client_iid));
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->initialize_communication("proxy"), 0u);
    }

    // The last UnInit, then the plug-in's destruction.
    void destroy() {
        plugin->UnInit();
        DaloDestroyObject(name, plugin);
        plugin = nullptr;
        client = nullptr;
    }
};

using app_observer = counting_observer<proxy_korvex::client_observer_app>;
using core_observer = counting_observer<proxy_korvex::client_observer_core>;

// One thread per pusher, each pushing proxy_changed with a port of its own
// until stopped (at the latest when it goes out of scope).
class endless_pushers {
public:
    endless_pushers() {
        for (std::size_t index = 0; index < pusher_count; ++index) {
            threads_.emplace_back([this, index] {
                const std::vector<korvex_property> message =
                    proxy_changed(first_port + static_cast<std::uint32_t>(index));
                while (!stop_.load())
                    korvex_control_push_properties("proxy", message.data(),
                                                   static_cast<std::uint32_t>(message.size()));
            });
        }
    }
    ~endless_pushers() { stop(); }
    endless_pushers(const endless_pushers&) = delete;
    endless_pushers& operator=(const endless_pushers&) = delete;

    void stop() {
        stop_.store(true);
        for (std::thread& pusher : threads_) {
            if (pusher.joinable())
                pusher.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

class NativeTeardown : public ::testing::Test {
protected:
    void SetUp() override {
        korvex_control_reset();
        fennet_reset();
        korvex_control_set_delivery_threads(pusher_count);
        korvex_service_state state{};
        state.enabled = 1;
        state.type = 1;
        state.id = 3;
        state.port = 8080;
        put_units(state.ip, seeded_ip);
        korvex_control_set_service_state(&state);

        app.bind(proxy_korvex::app_plugin_name, proxy_korvex::iid_iclient_app, host);
        core.bind(proxy_korvex::core_plugin_name, proxy_korvex::iid_iclient_core, host);
        ASSERT_TRUE(app.client->add_observer(&app_seen, 1));
        ASSERT_TRUE(core.client->add_observer(&core_seen, 1));
        ASSERT_EQ(korvex_control_subscriber_count("proxy"), 2u);
    }

    void TearDown() override {
        if (app.plugin != nullptr)
            app.destroy();
        if (core.plugin != nullptr)
            core.destroy();
        korvex_control_reset();
    }

    // Everything the bus held is given back, no subscriber is left, and the
    // logging library was bound once and let go once.
    static void expect_everything_released() {
        korvex_control_flush();
        EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
        EXPECT_EQ(korvex_control_live_references(), 0);
        EXPECT_EQ(korvex_control_live_messages(), 0);
        EXPECT_EQ(korvex_control_misuse_count(), 0u);
        EXPECT_EQ(fennet_call_count("LogInit"), 1);
        EXPECT_EQ(fennet_call_count("LogDeinit"), 1);
        EXPECT_EQ(fennet_misuse_count(), 0);
    }

    pk_test::fake_host host;
    bound_plugin<proxy_korvex::iclient_app> app;
    bound_plugin<proxy_korvex::iclient_core> core;
    app_observer app_seen;
    core_observer core_seen;
};

TEST_F(NativeTeardown, PushesFromSeveralThreadsReachBothPluginsWhole) {
    std::atomic<int> failed_pushes{0};
    std::atomic<int> wrong_replies{0};
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < pusher_count; ++index) {
        threads.emplace_back([&, index] {
            const std::vector<korvex_property> message =
                proxy_changed(first_port + static_cast<std::uint32_t>(index));
            for (int i = 0; i < pushes_per_thread; ++i) {
                if (korvex_control_push_properties("proxy", message.data(),
                                                   static_cast<std::uint32_t>(message.size())) != 0)
                    failed_pushes.fetch_add(1);
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < requests_per_thread; ++i) {
                proxy_set from_app{};
                proxy_set from_core{};
                if (app.client->get_proxy(1, &from_app) != 0 ||
                    !same_units(from_app.ipAdr, seeded_ip) || from_app.port != 8080)
                    wrong_replies.fetch_add(1);
                if (core.client->get_proxy(&from_core) != 0 ||
                    !same_units(from_core.ipAdr, seeded_ip) || from_core.port != 8080)
                    wrong_replies.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    korvex_control_flush();

    EXPECT_EQ(failed_pushes.load(), 0);
    EXPECT_EQ(wrong_replies.load(), 0);
    for (std::size_t index = 0; index < pusher_count; ++index) {
        EXPECT_EQ(app_seen.from_pusher(index), pushes_per_thread) << "pusher " << index;
        EXPECT_EQ(core_seen.from_pusher(index), pushes_per_thread) << "pusher " << index;
    }
    EXPECT_EQ(app_seen.wrong(), 0);
    EXPECT_EQ(core_seen.wrong(), 0);

    EXPECT_TRUE(app.client->rem_observer(&app_seen, 1));
    EXPECT_EQ(app.client->uninitialize_communication(), 0u);
    app.destroy();
    EXPECT_TRUE(core.client->rem_observer(&core_seen, 1));
    EXPECT_EQ(core.client->uninitialize_communication(), 0u);
    core.destroy();
    expect_everything_released();
}

// The host tears each plug-in down while the bus's threads deliver to it:
// the app plug-in by its last UnInit alone (its client ends its own
// subscription), the core plug-in after uninitialize_communication. Once the
// last UnInit has returned no callback of that plug-in runs, nor starts.
TEST_F(NativeTeardown, TearDownWhileDeliveriesRun) {
    endless_pushers pushing;
    // Deliveries are under way to both before the tear-down starts.
    while (app_seen.calls() < 50 || core_seen.calls() < 50)
        std::this_thread::yield();

    app.destroy();
    EXPECT_EQ(app_seen.running(), 0);
    const int app_calls = app_seen.calls();

    EXPECT_EQ(core.client->uninitialize_communication(), 0u);
    core.destroy();
    EXPECT_EQ(core_seen.running(), 0);
    const int core_calls = core_seen.calls();

    pushing.stop();
    korvex_control_flush();
    EXPECT_EQ(app_seen.calls(), app_calls);
    EXPECT_EQ(core_seen.calls(), core_calls);
    EXPECT_EQ(app_seen.wrong(), 0);
    EXPECT_EQ(core_seen.wrong(), 0);
    expect_everything_released();
}

// An observer ends its own plug-in's client from inside a callback, by the
// last UnInit, while other deliveries of the same subscription run on the
// bus's other threads: the client goes once the last of them has left the
// library, the host destroys the plug-in later, and nothing is left.
TEST_F(NativeTeardown, LastUnInitFromInsideACallback) {
    app_seen.at_first_change([](void* plugin) { static_cast<IServPlugin*>(plugin)->UnInit(); },
                             app.plugin);
    endless_pushers pushing;
    // The core plug-in goes on receiving after the app plug-in has gone.
    while (!app_seen.acted() || core_seen.calls() < 50)
        std::this_thread::yield();
    const int core_before = core_seen.calls();
    while (core_seen.calls() < core_before + 50)
        std::this_thread::yield();
    pushing.stop();
    korvex_control_flush();
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 1u);
    const int app_calls = app_seen.calls();

    DaloDestroyObject(app.name, app.plugin);
    app.plugin = nullptr;
    app.client = nullptr;
    EXPECT_EQ(core.client->uninitialize_communication(), 0u);
    core.destroy();
    EXPECT_EQ(app_seen.calls(), app_calls);
    EXPECT_EQ(app_seen.wrong(), 0);
    EXPECT_EQ(core_seen.wrong(), 0);
    expect_everything_released();
}

} // namespace
