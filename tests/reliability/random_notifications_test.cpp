// Seeded random messages pushed at both clients and checked against the
// model of the notification rules (notification_model.h): which ones reach
// the observers and with what values, and the exact lines each client logs,
// the failure line of each refused one included. 4,000 messages at the
// default scale; PK_RELIABILITY_SCALE=50 tries 200,000. PK_RELIABILITY_SEED
// replays another sequence; a failure names the seed and the message.

#include "support/host_fixture.h"
#include "support/log_records.h"

#include "message_generator.h"
#include "notification_model.h"
#include "scale.h"

#include "korvex/korvex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::generated_message;
using pk_test::generated_property;
using pk_test::prediction;

constexpr std::uint32_t default_seed = 20240611;
constexpr std::uint32_t messages_per_scale = 4000;
constexpr std::uint32_t batch_size = 500;

// What an observer got, texts copied out of the record.
using seen_call = pk_test::observer_call;

seen_call simple_call(std::string event, std::int32_t value = 0) {
    seen_call call;
    call.event = std::move(event);
    call.value = value;
    return call;
}

std::string shown(const seen_call& call) {
    std::string text = call.event + " " + std::to_string(call.value);
    if (call.event == "proxy")
        text += " id " + std::to_string(call.id) + " port " + std::to_string(call.port) +
                " ip of " + std::to_string(call.ip.size()) + " units, user_name of " +
                std::to_string(call.user_name.size()) + ", password of " +
                std::to_string(call.password.size());
    return text;
}

template <typename Interface>
class model_observer final : public Interface {
public:
    void proxy_settings_changed() override { record(simple_call("settings")); }
    void proxy_type_changed(std::int32_t type) override { record(simple_call("type", type)); }
    void proxy_usage_state_changed(std::int32_t state) override {
        record(simple_call("state", state));
    }
    void proxy_changed(std::int32_t type, const proxy_set* set) override {
        if (set == nullptr) {
            record(simple_call("proxy with a null record", type));
            return;
        }
        record({"proxy", type, set->id, set->port, set->ipAdr, set->user_name, set->password});
    }

    // The calls since the last take.
    std::vector<seen_call> take() {
        const std::lock_guard hold(mutex_);
        return std::exchange(calls_, {});
    }

private:
    void record(seen_call call) {
        const std::lock_guard hold(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::vector<seen_call> calls_;
};

// Built through the bus's own interface: the generator's texts run to
// thousands of code units, beyond the fields of a korvex_property.
void push_generated(const generated_message& message) {
    auto* bus = static_cast<korvex::bus*>(korvex_control_bus());
    korvex::message* m = bus->api()->create_message(0);
    for (const generated_property& p : message) {
        if (p.kind == pk_test::kind_integer)
            m->set_int(p.name.c_str(), p.integer);
        else if (p.kind == pk_test::kind_text)
            m->set_string(p.name.c_str(), p.text.c_str());
        else
            m->set_wstring(p.name.c_str(), p.wtext.c_str());
    }
    korvex_control_push("proxy", m);
    m->release();
}

// "<level> function: text" of the lines of one client, trace lines left out.
std::vector<std::wstring> lines_of(const std::vector<pk_test::log_line>& all,
                                   const std::wstring& client) {
    const std::wstring prefix = L"proxy_korvex::" + client + L"::";
    std::vector<std::wstring> lines;
    for (const pk_test::log_line& line : all)
        if (line.function.starts_with(prefix))
            lines.push_back(std::to_wstring(line.level) + L" " + line.function + L": " + line.text);
    return lines;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t unit : text.substr(0, 200))
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

// How the messages fared, for the figures.
struct outcome_counts {
    std::map<std::string, std::uint64_t> by_outcome;

    void add(const prediction& p) {
        switch (p.result) {
        case prediction::outcome::ignored:
            ++by_outcome["ignored"];
            break;
        case prediction::outcome::delivered:
            ++by_outcome["delivered " + p.call.event];
            break;
        case prediction::outcome::refused:
            ++by_outcome["refused " + narrow(p.failure.substr(0, p.failure.find(L':')))];
            break;
        }
    }
};

class RandomNotifications : public pk_test::host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        bind_both();
        ASSERT_TRUE(app->add_observer(&app_seen, 1));
        ASSERT_TRUE(core->add_observer(&core_seen, 1));
    }

    // Compares what the observers of one client got with the model; false
    // at the first difference, which it reports.
    template <typename Observer>
    bool observers_match(Observer& observer, const std::vector<prediction>& predicted,
                         const std::vector<generated_message>& messages, const char* client) {
        const std::vector<seen_call> got = observer.take();
        std::size_t next = 0;
        for (std::size_t i = 0; i < predicted.size(); ++i) {
            if (predicted[i].result != prediction::outcome::delivered)
                continue;
            const seen_call& expected = predicted[i].call;
            if (next < got.size() && got[next] == expected) {
                ++next;
                continue;
            }
            ADD_FAILURE() << client << " observer, seed " << seed << ", message " << first + i
                          << ":" << pk_test::describe(messages[i]) << "\n  expected "
                          << shown(expected) << "\n  got "
                          << (next < got.size() ? shown(got[next]) : "nothing");
            return false;
        }
        if (next == got.size())
            return true;
        ADD_FAILURE() << client << " observer, seed " << seed << ": " << got.size() - next
                      << " calls more than the model predicts in the batch from message " << first
                      << ", the first: " << shown(got[next]);
        return false;
    }

    bool lines_match(const std::vector<pk_test::log_line>& all,
                     const std::vector<prediction>& predicted,
                     const std::vector<generated_message>& messages, const std::wstring& client) {
        const std::vector<std::wstring> got = lines_of(all, client);
        std::size_t next = 0;
        for (std::size_t i = 0; i < predicted.size(); ++i) {
            for (const std::wstring& expected : pk_test::predicted_lines(predicted[i], client)) {
                if (next < got.size() && got[next] == expected) {
                    ++next;
                    continue;
                }
                ADD_FAILURE() << narrow(client) << " log, seed " << seed << ", message "
                              << first + i << ":" << pk_test::describe(messages[i])
                              << "\n  expected " << narrow(expected) << "\n  got "
                              << (next < got.size() ? narrow(got[next]) : "no more lines");
                return false;
            }
        }
        if (next == got.size())
            return true;
        ADD_FAILURE() << narrow(client) << " log, seed " << seed
                      << ": a line the model does not predict in the batch from message " << first
                      << ": " << narrow(got[next]);
        return false;
    }

    const std::uint32_t seed = pk_test::environment_number("PK_RELIABILITY_SEED", default_seed);
    std::uint64_t first = 0; // index of the batch's first message
    model_observer<client_observer_app> app_seen;
    model_observer<client_observer_core> core_seen;
};

TEST_F(RandomNotifications, EveryMessageMeetsTheModel) {
    const std::uint64_t total = std::uint64_t{messages_per_scale} * pk_test::scale();
    pk_test::message_generator generator(seed, {pk_test::secret_user, pk_test::secret_password});
    outcome_counts counts;
    bool all_match = true;
    for (first = 0; first < total && all_match; first += batch_size) {
        fennet_reset();
        korvex_control_clear_journal();
        const std::uint64_t count = std::min<std::uint64_t>(batch_size, total - first);
        std::vector<generated_message> messages;
        std::vector<prediction> predicted;
        for (std::uint64_t i = 0; i < count; ++i) {
            messages.push_back(generator.next());
            predicted.push_back(pk_test::predict(messages.back()));
            counts.add(predicted.back());
            push_generated(messages.back());
        }
        korvex_control_flush();

        const std::vector<pk_test::log_line> all = pk_test::message_lines();
        all_match = observers_match(app_seen, predicted, messages, "app") &&
                    observers_match(core_seen, predicted, messages, "core") &&
                    lines_match(all, predicted, messages, L"client_app") &&
                    lines_match(all, predicted, messages, L"client_core");
        EXPECT_EQ(fennet_overflow_count(), 0) << "log records were lost to the recorder's limit";
        EXPECT_FALSE(pk_test::any_record_contains(pk_test::secret_user));
        EXPECT_FALSE(pk_test::any_record_contains(pk_test::secret_password));
    }
    korvex_control_flush();
    EXPECT_EQ(korvex_control_live_messages(), 0);
    EXPECT_EQ(korvex_control_live_references(), 0);

    std::ostringstream figures;
    figures << "[ figures  ] seed " << seed << ": " << std::min(first, total)
            << " random messages tried";
    for (const auto& [outcome, n] : counts.by_outcome)
        figures << ", " << outcome << " " << n;
    figures << "; " << (all_match ? "all as the model predicts" : "a difference from the model")
            << ", messages left alive " << korvex_control_live_messages() << "\n";
    std::fputs(figures.str().c_str(), stdout);
}

} // namespace
