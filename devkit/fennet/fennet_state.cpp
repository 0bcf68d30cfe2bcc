#include "fennet_state.h"

#include "fennet_system.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fennet {
namespace {

// The library's lock (fennet_system.h), taken for a scope.
class lock_guard {
public:
    explicit lock_guard(system::exclusive_lock& lock) noexcept : lock_(lock) { lock_.lock(); }
    ~lock_guard() { lock_.unlock(); }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

private:
    system::exclusive_lock& lock_;
};

// A call as stored: compact, texts of any length until copied out.
struct stored_record {
    std::uint64_t sequence = 0;
    fennet_call call = fennet_call_other;
    std::string export_name;
    std::uint32_t thread_id = 0;
    std::int32_t step = 0;
    bool has_level = false;
    std::uint32_t level = 0;
    void* module = nullptr;
    bool has_function = false;
    std::wstring function;
    bool has_format = false;
    std::wstring format;
    std::wstring text;
    bool has_argument = false;
    std::string argument;
};

using system::environment;
using system::to_utf8;

// A number as strtoul reads it with base 0 (0x for hexadecimal, a leading 0
// for octal); the mask is ASCII, and a unit beyond ASCII ends it.
std::uint32_t parse_mask(const std::wstring& text) {
    if (text.empty())
        return 0xFFFFFFFFu;
    std::string ascii;
    for (const wchar_t unit : text) {
        if (unit <= 0 || unit > 0x7F)
            break;
        ascii += static_cast<char>(unit);
    }
    return static_cast<std::uint32_t>(std::strtoul(ascii.c_str(), nullptr, 0));
}

// `value` in decimal, right-aligned in `width` units.
void append_right_aligned(std::wstring& line, unsigned long value, std::size_t width) {
    wchar_t digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (width > count)
        line.append(width - count, L' ');
    while (count != 0)
        line += digits[--count];
}

template <std::size_t N, typename Char>
void copy_cut(Char (&target)[N], const std::basic_string<Char>& source) {
    const std::size_t length = std::min(source.size(), N - 1);
    std::copy_n(source.data(), length, target);
    target[length] = Char{};
}

// Nesting depth of the lines of the calling thread, for the indent only;
// valid while its generation is the current one (a reset starts every
// thread at 0). Followed for every line, also one that goes nowhere, so
// that output switched on half-way through a scope is indented right.
struct thread_nesting {
    std::uint64_t generation = 0;
    int depth = 0;
};
thread_local thread_nesting nesting;
std::atomic<std::uint64_t> nesting_generation{1};

class state {
public:
    state()
        : file_path_(environment(L"FENNET_LOG_FILE")),
          to_stderr_(environment(L"FENNET_LOG_STDERR") == L"1"),
          level_mask_(parse_mask(environment(L"FENNET_LOG_LEVELS"))) {
        publish_wanted();
    }

    ~state() = default;
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    void record(const call_info& info) {
        lock_guard guard(lock_);
        if (info.call == fennet_call_log_write)
            output(info);
        if (!recording_)
            return;
        if (records_.size() >= FENNET_MAX_RECORDS) {
            ++overflow_;
            return;
        }
        records_.push_back(make_record(info));
    }

    void reset() {
        lock_guard guard(lock_);
        records_.clear();
        records_.shrink_to_fit();
        overflow_ = 0;
        sequence_ = 0;
        nesting_generation.fetch_add(1);
        enabled_ = 1;
        recording_ = true;
        publish_wanted();
    }

    std::int32_t count() {
        lock_guard guard(lock_);
        return static_cast<std::int32_t>(records_.size());
    }

    bool at(std::int32_t index, fennet_record& out) {
        lock_guard guard(lock_);
        if (index < 0 || static_cast<std::size_t>(index) >= records_.size())
            return false;
        fill(records_[static_cast<std::size_t>(index)], out);
        return true;
    }

    std::int32_t count_of(const char* export_name) {
        lock_guard guard(lock_);
        if (export_name == nullptr)
            return 0;
        return static_cast<std::int32_t>(
            std::count_if(records_.begin(), records_.end(),
                          [&](const stored_record& r) { return r.export_name == export_name; }));
    }

    std::int32_t overflow() {
        lock_guard guard(lock_);
        return overflow_;
    }

    void set_enabled(std::int32_t value) {
        lock_guard guard(lock_);
        enabled_ = value;
    }
    std::int32_t enabled() {
        lock_guard guard(lock_);
        return enabled_;
    }
    void set_recording(bool on) {
        lock_guard guard(lock_);
        recording_ = on;
        publish_wanted();
    }
    void set_stderr(bool on) {
        lock_guard guard(lock_);
        to_stderr_ = on;
        publish_wanted();
    }
    void set_level_mask(std::uint32_t mask) {
        lock_guard guard(lock_);
        level_mask_ = mask;
    }

    // Read without the lock by every LogWrite.
    [[nodiscard]] bool lines_wanted() const noexcept {
        return lines_wanted_.load(std::memory_order_relaxed);
    }

private:
    // Under the lock, after every change of what a line is kept or written for.
    void publish_wanted() noexcept {
        lines_wanted_.store(recording_ || to_stderr_ || !file_path_.empty(),
                            std::memory_order_relaxed);
    }

    stored_record make_record(const call_info& info) {
        stored_record r;
        r.sequence = ++sequence_;
        r.call = info.call;
        r.export_name = info.export_name;
        r.thread_id = system::current_thread_id();
        r.step = info.step;
        r.has_level = info.level != nullptr;
        r.level = info.level != nullptr ? *info.level : 0;
        r.module = info.module;
        r.has_function = info.function != nullptr;
        r.function = info.function != nullptr ? info.function : L"";
        r.has_format = info.format != nullptr;
        r.format = info.format != nullptr ? info.format : L"";
        r.text = info.text != nullptr ? info.text : L"";
        r.has_argument = info.has_argument && info.argument != nullptr;
        r.argument = r.has_argument ? info.argument : "";
        return r;
    }

    static void fill(const stored_record& r, fennet_record& out) {
        out = fennet_record{};
        out.sequence = r.sequence;
        out.call = r.call;
        copy_cut(out.export_name, r.export_name);
        out.thread_id = r.thread_id;
        out.step = r.step;
        out.has_level = r.has_level ? 1 : 0;
        out.level = r.level;
        out.module = r.module;
        out.has_function = r.has_function ? 1 : 0;
        copy_cut(out.function, r.function);
        out.has_format = r.has_format ? 1 : 0;
        copy_cut(out.format, r.format);
        copy_cut(out.text, r.text);
        out.has_argument = r.has_argument ? 1 : 0;
        copy_cut(out.argument, r.argument);
    }

    // Called with the lock held, so lines of different threads never mix.
    void output(const call_info& info) {
        const std::uint32_t level = info.level != nullptr ? *info.level : 0;
        if (!to_stderr_ && file_path_.empty())
            return;
        if ((level & level_mask_) == 0 && level != 0)
            return;
        const std::string line = to_utf8(compose(info, level, info.depth));
        if (to_stderr_)
            system::write_to_stderr(line);
        if (!file_path_.empty())
            file_.append(file_path_, line);
    }

    static std::wstring compose(const call_info& info, std::uint32_t level, int depth) {
        // "%5lu %2lu ": the thread and the level.
        std::wstring line;
        append_right_aligned(line, system::current_thread_id(), 5);
        line += L' ';
        append_right_aligned(line, level, 2);
        line += L' ';
        line.append(static_cast<std::size_t>(depth) * 2, L' ');
        line += info.text != nullptr ? info.text : L"";
        if (info.step == 0 && info.function != nullptr) {
            line += L" (";
            line += info.function;
            line += L")";
        }
        line += L"\n";
        return line;
    }

    system::exclusive_lock lock_;
    std::vector<stored_record> records_;
    std::int32_t overflow_ = 0;
    std::uint64_t sequence_ = 0;
    std::int32_t enabled_ = 1;
    bool recording_ = true;
    std::wstring file_path_;
    system::append_file file_;
    bool to_stderr_ = false;
    std::uint32_t level_mask_ = 0xFFFFFFFFu;
    // Recording on or an output set: a line is formatted only then.
    std::atomic<bool> lines_wanted_{true};
};

state& the_state() {
    static state instance;
    return instance;
}

// The call order, kept apart from the recorder so that it holds with
// recording off. Sequentially consistent on purpose: a LogDeinit marks the
// library torn down before it looks for running writes, and a write counts
// itself running before it looks at the mark, so an overlap is seen by at
// least one of the two.
std::atomic<std::int32_t> writes_in_flight{0};
std::atomic<bool> torn_down{false};
std::atomic<std::int32_t> misuse{0};

// The one armed pause point: the next call of `call` signals `entered` and
// waits for `resume`. Handles are the test's; they are only borrowed. Each
// pause also has a flag, set while it is armed, that a call reads before it
// takes the lock: a call with no pause armed takes none.
system::exclusive_lock pause_lock;
std::atomic<bool> call_pause_armed{false};
std::atomic<bool> line_pause_armed{false};
fennet_call paused_call = fennet_call_other;
void* pause_entered = nullptr;
void* pause_resume = nullptr;
// The armed line pause: empty while none is armed.
std::wstring line_containing;
void* line_entered = nullptr;
void* line_resume = nullptr;

} // namespace

std::wstring format_line(const wchar_t* format, va_list args) {
    if (format == nullptr)
        return {};
    wchar_t buffer[FENNET_TEXT_CHARS];
    // A negative length when the text is cut, and then no terminator.
    const int length = system::format_wide(buffer, FENNET_TEXT_CHARS - 1, format, args);
    buffer[FENNET_TEXT_CHARS - 1] = L'\0';
    if (length >= 0)
        buffer[length] = L'\0';
    return buffer;
}

int nesting_depth(std::int16_t step) noexcept {
    const std::uint64_t generation = nesting_generation.load(std::memory_order_relaxed);
    if (nesting.generation != generation)
        nesting = thread_nesting{generation, 0};
    if (step < 0 && nesting.depth > 0)
        --nesting.depth;
    const int depth = nesting.depth;
    if (step > 0)
        ++nesting.depth;
    return depth;
}

bool lines_wanted() noexcept {
    return the_state().lines_wanted();
}

void record(const call_info& info) noexcept {
    try {
        the_state().record(info);
    } catch (...) {
        // Out of memory while recording: the call is simply not stored.
    }
}

void reset() noexcept {
    the_state().reset();
    torn_down.store(false);
    misuse.store(0);
    pause_next_call(fennet_call_other, nullptr, nullptr);
    pause_next_line(nullptr, nullptr, nullptr);
}
std::int32_t record_count() noexcept {
    return the_state().count();
}
bool record_at(std::int32_t index, fennet_record& out) noexcept {
    return the_state().at(index, out);
}
std::int32_t call_count(const char* export_name) noexcept {
    return the_state().count_of(export_name);
}
std::int32_t overflow_count() noexcept {
    return the_state().overflow();
}
void set_enabled(std::int32_t value) noexcept {
    the_state().set_enabled(value);
}
std::int32_t enabled() noexcept {
    return the_state().enabled();
}
void set_recording(bool on) noexcept {
    the_state().set_recording(on);
}
void set_stderr(bool on) noexcept {
    the_state().set_stderr(on);
}
void set_level_mask(std::uint32_t mask) noexcept {
    the_state().set_level_mask(mask);
}

void init_called() noexcept {
    torn_down.store(false);
}
void deinit_called() noexcept {
    torn_down.store(true);
    if (writes_in_flight.load() > 0)
        misuse.fetch_add(1);
}
void write_begins() noexcept {
    writes_in_flight.fetch_add(1);
    if (torn_down.load())
        misuse.fetch_add(1);
}
void write_ends() noexcept {
    writes_in_flight.fetch_sub(1);
}
std::int32_t misuse_count() noexcept {
    return misuse.load();
}

void pause_next_call(fennet_call call, void* entered, void* resume) noexcept {
    const lock_guard guard(pause_lock);
    paused_call = call;
    pause_entered = entered;
    pause_resume = resume;
    call_pause_armed.store(call != fennet_call_other);
}

void pause_if_armed(fennet_call call) noexcept {
    if (!call_pause_armed.load())
        return;
    void* entered = nullptr;
    void* resume = nullptr;
    {
        const lock_guard guard(pause_lock);
        if (paused_call != call || call == fennet_call_other)
            return;
        entered = pause_entered;
        resume = pause_resume;
        paused_call = fennet_call_other; // once
        call_pause_armed.store(false);
    }
    system::signal_event(entered);
    system::wait_for_event(resume);
}

void pause_next_line(const wchar_t* containing, void* entered, void* resume) noexcept {
    try {
        const lock_guard guard(pause_lock);
        line_containing = containing != nullptr ? containing : L"";
        line_entered = entered;
        line_resume = resume;
        line_pause_armed.store(!line_containing.empty());
    } catch (...) {
        // Out of memory for the text: nothing is armed.
    }
}

bool line_pause_waits() noexcept {
    return line_pause_armed.load();
}

void pause_if_line_armed(const std::wstring& text) noexcept {
    if (!line_pause_waits())
        return;
    void* entered = nullptr;
    void* resume = nullptr;
    {
        const lock_guard guard(pause_lock);
        if (line_containing.empty() || text.find(line_containing) == std::wstring::npos)
            return;
        entered = line_entered;
        resume = line_resume;
        line_containing.clear(); // once
        line_pause_armed.store(false);
    }
    system::signal_event(entered);
    system::wait_for_event(resume);
}

} // namespace fennet
