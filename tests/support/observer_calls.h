#pragma once

// The observer calls of a tear-down test, numbered in the order they began,
// and the fan-outs ("walks") read back from them: shared by the tear-down
// contract's cases and the randomised tear-down driver. Standard C++ only.

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/proxy_set.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pk_test {

// The tag of proxy_settings_changed, which carries no value.
inline constexpr std::int32_t settings_tag = -1;
// The tag of a proxy_changed without a record.
inline constexpr std::int32_t no_record_tag = -2;

// The observers of a side that a test can register: slots 0 to 3.
inline constexpr int observer_slots = 4;

struct logged_call {
    std::uint64_t number;
    int plugin;
    int slot;
    std::string event; // "settings", "type", "state", "proxy"
    std::int32_t tag;  // proxy: the record's id; type, state: the value
    std::thread::id thread;
    int depth; // observer calls of the same plug-in this one is nested in, on its thread
};

// How deep the calling thread is in observer calls of each of two plug-ins;
// one scope per call.
class observer_depth {
public:
    explicit observer_depth(int plugin) : plugin_(plugin), depth_(depths()[plugin]++) {}
    ~observer_depth() { --depths()[plugin_]; }
    observer_depth(const observer_depth&) = delete;
    observer_depth& operator=(const observer_depth&) = delete;

    [[nodiscard]] int value() const { return depth_; }

private:
    static std::array<int, 2>& depths() {
        thread_local std::array<int, 2> per_plugin{};
        return per_plugin;
    }
    int plugin_;
    int depth_;
};

class call_log {
public:
    std::uint64_t add(int plugin, int slot, const char* event, std::int32_t tag, int depth = 0) {
        const std::lock_guard lock(mutex_);
        calls_.push_back({++last_, plugin, slot, event, tag, std::this_thread::get_id(), depth});
        return last_;
    }
    // A point in the order of calls: every call numbered below it began
    // before it.
    std::uint64_t mark() {
        const std::lock_guard lock(mutex_);
        return ++last_;
    }
    [[nodiscard]] std::vector<logged_call> all() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // `names` names the plug-ins by their index.
    void dump(std::FILE* out, const std::array<const char*, 2>& names) const {
        const std::lock_guard lock(mutex_);
        std::fprintf(out, "calls (number, plug-in, observer, event, tag, thread, depth):\n");
        for (const logged_call& c : calls_) {
            std::ostringstream thread;
            thread << c.thread;
            std::fprintf(out, "  %llu %s %d %s %d %s %d\n",
                         static_cast<unsigned long long>(c.number), names[c.plugin], c.slot,
                         c.event.c_str(), static_cast<int>(c.tag), thread.str().c_str(), c.depth);
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<logged_call> calls_;
    std::uint64_t last_ = 0;
};

// An observer of either plug-in that hands each call to one function.
template <typename Interface>
class relay_observer final : public Interface {
public:
    void proxy_settings_changed() override { on_call("settings", settings_tag); }
    void proxy_type_changed(std::int32_t type) override { on_call("type", type); }
    void proxy_usage_state_changed(std::int32_t state) override { on_call("state", state); }
    void proxy_changed(std::int32_t, const proxy_korvex::proxy_set* set) override {
        on_call("proxy", set != nullptr ? static_cast<std::int32_t>(set->id) : no_record_tag);
    }

    std::function<void(const char* event, std::int32_t tag)> on_call;
};

// The slots of one plug-in's calls of one notification, in the order called.
inline std::vector<int> slots_of(const std::vector<logged_call>& all, int plugin,
                                 std::string_view event, std::int32_t tag) {
    std::vector<int> slots;
    for (const logged_call& c : all)
        if (c.plugin == plugin && c.event == event && c.tag == tag)
            slots.push_back(c.slot);
    return slots;
}

inline std::string shown(const std::vector<int>& slots) {
    std::string text = "{";
    for (int s : slots)
        text += (text.size() > 1 ? "," : "") + std::to_string(s);
    return text + "}";
}

// "{0,1,...,count - 1}": a whole walk over `count` observers.
inline std::string whole_walk(int count) {
    std::vector<int> slots;
    for (int s = 0; s < count; ++s)
        slots.push_back(s);
    return shown(slots);
}

// One plug-in's fan-out of one notification: its calls on one thread at one
// depth of nesting, observer after observer. A client walks one
// notification at a time on a thread, and a walk nested in one of its
// observers' calls is one level deeper, so each call continues the walk
// open at its thread and depth when it names the same notification and the
// next observer, and begins a walk otherwise.
struct walk {
    std::string event;
    std::int32_t tag;
    std::thread::id thread;
    int depth;
    std::uint64_t first;
    std::uint64_t last;
    std::vector<int> slots;
};

inline std::vector<walk> walks_of(const std::vector<logged_call>& all, int plugin) {
    std::vector<walk> walks;
    // The index in `walks` of the walk open at each thread and depth.
    std::map<std::pair<std::thread::id, int>, std::size_t> open;
    for (const logged_call& c : all) {
        if (c.plugin != plugin)
            continue;
        // A call at this depth ends every walk nested deeper on its thread.
        for (auto it = open.lower_bound({c.thread, c.depth + 1});
             it != open.end() && it->first.first == c.thread;)
            it = open.erase(it);
        const auto at = open.find({c.thread, c.depth});
        walk* current = at != open.end() ? &walks[at->second] : nullptr;
        const bool goes_on = current != nullptr && c.slot != 0 && current->event == c.event &&
                             current->tag == c.tag && current->slots.back() + 1 == c.slot;
        if (goes_on) {
            current->slots.push_back(c.slot);
            current->last = c.number;
        } else {
            open[{c.thread, c.depth}] = walks.size();
            walks.push_back({c.event, c.tag, c.thread, c.depth, c.number, c.number, {c.slot}});
        }
    }
    return walks;
}

} // namespace pk_test
