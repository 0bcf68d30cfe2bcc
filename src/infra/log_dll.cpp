#include "infra/log_dll.h"

#include "infra/log_library.h"
#include "infra/this_module.h"
#include "infra/this_thread.h"
#include "infra/thread_annotations.h"

namespace logging {
namespace {

// What LogWrite's stand-by answers: E_NOINTERFACE.
constexpr std::uint32_t no_interface = 0x80004002;

// The guard word: a spin lock that a thread takes by exchanging 1 into it,
// sleeping 1 ms whenever it was already 1, with no time-out. The sections it
// guards are short, but they load and call a foreign DLL, so a waiting
// thread must give up its time slice rather than spin hot.
class PK_CAPABILITY("guard word") guard_word_t {
public:
    void acquire() noexcept PK_ACQUIRE() {
        while (word_.exchange(1, std::memory_order_acquire) == 1)
            proxy_korvex::infra::pause_briefly();
    }
    void release() noexcept PK_RELEASE() { word_.exchange(0, std::memory_order_release); }

private:
    std::atomic<std::uint32_t> word_{0};
};

class PK_SCOPED_CAPABILITY [[nodiscard]] guard_word_lock {
public:
    explicit guard_word_lock(guard_word_t& word) noexcept PK_ACQUIRE(word) : word_(word) {
        word_.acquire();
    }
    ~guard_word_lock() PK_RELEASE() { word_.release(); }
    guard_word_lock(const guard_word_lock&) = delete;
    guard_word_lock& operator=(const guard_word_lock&) = delete;

private:
    guard_word_t& word_;
};

// The module-wide state, zero at load (constant-initialised, so usable from
// any static constructor).
//
// The guard word is needed only where the count leaves 0 or returns to it:
// creating the binding and tearing it down. Every other reference, above all
// the temporary one of each log line written by an object that holds its own,
// moves the count by compare-exchange alone, so a burst of lines from several
// threads never sleeps on the guard. The count never goes from 0 to 1 nor
// from 1 to 0 outside the guard, so while it is at 1 or more the binding
// stays exactly as it was published.
constinit guard_word_t guard_word;
constinit std::atomic<CLogDLL*> binding{nullptr};
constinit std::atomic<std::int32_t> reference_count{0};

// One more reference while the count is at 1 or more; false at 0, where only
// the guard may raise it.
bool add_reference_while_bound() noexcept {
    std::int32_t count = reference_count.load(std::memory_order_relaxed);
    while (count >= 1) {
        if (reference_count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed))
            return true;
    }
    return false;
}

// One reference less while that leaves at least one; false at 1 (or 0),
// where only the guard may lower it.
bool release_reference_while_bound() noexcept {
    std::int32_t count = reference_count.load(std::memory_order_relaxed);
    while (count >= 2) {
        if (reference_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Takes one module-wide reference and returns the binding it keeps alive.
// The first one creates the binding, under the guard, and publishes it
// before the count leaves 0. Throws std::bad_alloc when the binding cannot
// be allocated; the guard is then free again and the count unchanged.
CLogDLL* take_reference() {
    if (add_reference_while_bound())
        return binding.load(std::memory_order_acquire);
    const guard_word_lock guard(guard_word);
    if (reference_count.load(std::memory_order_acquire) == 0) {
        binding.store(new CLogDLL(), std::memory_order_release);
        reference_count.store(1, std::memory_order_release);
    } else {
        reference_count.fetch_add(1, std::memory_order_acq_rel); // created meanwhile
    }
    return binding.load(std::memory_order_acquire);
}

// Gives back one module-wide reference; the last one tears the binding down
// under the guard. When a take wins the race for the last reference, the
// exchange from 1 to 0 fails and the reference goes back the unguarded way.
void release_reference() noexcept {
    while (!release_reference_while_bound()) {
        const guard_word_lock guard(guard_word);
        std::int32_t last = 1;
        if (reference_count.compare_exchange_strong(last, 0, std::memory_order_acq_rel)) {
            delete binding.exchange(nullptr, std::memory_order_acq_rel);
            return;
        }
        if (last <= 0)
            return; // nothing held in this module
    }
}

} // namespace

// ---- CLogDLL ----

CLogDLL::CLogDLL() {
    module_handle = find_log_library(); // the only step that throws
    if (!module_handle) {
        LogWrite = &stand_by_write;
        return;
    }
    if (auto* init = look_up<LogInit_fn>("LogInit"))
        init();
    look_up_entry_points();
    if (LogWrite == nullptr)
        LogWrite = &stand_by_write;
}

void CLogDLL::look_up_entry_points() noexcept {
    LogApplySettings = look_up<LogEntry_fn>("LogApplySettings");
    LogSetSettingsFile = look_up<LogEntry_fn>("LogSetSettingsFile");
    LogEnable = look_up<LogEntry_fn>("LogEnable");
    LogSetLevel = look_up<LogEntry_fn>("LogSetLevel");
    LogSetPath = look_up<LogEntry_fn>("LogSetPath");
    LogSetType = look_up<LogEntry_fn>("LogSetType");
    LogSetMode = look_up<LogEntry_fn>("LogSetMode");
    LogSetMaxSize = look_up<LogEntry_fn>("LogSetMaxSize");
    LogSetDepth = look_up<LogEntry_fn>("LogSetDepth");
    LogWrite = look_up<LogWrite_fn>("LogWrite");
    LogIsEnabled = look_up<LogIsEnabled_fn>("LogIsEnabled");
    LogMonitorSettings = look_up<LogEntry_fn>("LogMonitorSettings");
    LogGetLevel = look_up<LogEntry_fn>("LogGetLevel");
    LogUninitDeskMetrics = look_up<LogUninitDeskMetrics_fn>("LogUninitDeskMetrics");
    LogTrackEvent = look_up<LogEntry_fn>("LogTrackEvent");
    LogTrackEventData = look_up<LogEntry_fn>("LogTrackEventData");
    LogRemoveModule = look_up<LogRemoveModule_fn>("LogRemoveModule");
}

CLogDLL::~CLogDLL() {
    // module_handle, a member, frees the logging library after these calls.
    if (!module_handle)
        return;
    if (auto* deinit = look_up<LogDeinit_fn>("LogDeinit"))
        deinit();
    if (LogUninitDeskMetrics != nullptr)
        LogUninitDeskMetrics();
    if (LogRemoveModule != nullptr)
        LogRemoveModule("logging::CLogDLL::~CLogDLL");
}

std::int32_t CLogDLL::Write(std::int16_t step, std::uint32_t level, caller_module module,
                            const wchar_t* function, const wchar_t* format, ...) const noexcept {
    va_list args;
    va_start(args, format);
    const std::int32_t status = WriteV(step, level, module, function, format, args);
    va_end(args);
    return status;
}

std::int32_t CLogDLL::WriteV(std::int16_t step, std::uint32_t level, caller_module module,
                             const wchar_t* function, const wchar_t* format,
                             va_list args) const noexcept {
    return LogWrite(step, &level, module, function, format, args);
}

bool CLogDLL::IsEnabled() const noexcept {
    if (!module_handle || LogIsEnabled == nullptr)
        return false;
    return (LogIsEnabled() & 0xFF) != 0;
}

std::int32_t CLogDLL::stand_by_write(std::int16_t, const std::uint32_t*, caller_module,
                                     const wchar_t*, const wchar_t*, va_list) noexcept {
    return static_cast<std::int32_t>(no_interface);
}

// ---- CLogDLLRef ----

CLogDLLRef::~CLogDLLRef() {
    drop();
}

void CLogDLLRef::take() {
    CLogDLL* const current = take_reference();
    binding_ = current;
    count_.fetch_add(1);
}

void CLogDLLRef::drop() noexcept {
    binding_ = nullptr;
    for (std::int32_t before = count_.fetch_sub(1); before >= 1; before = count_.fetch_sub(1))
        release_reference();
    count_.fetch_add(1); // undoes the subtraction that ended the loop
}

bool CLogDLLRef::active() noexcept {
    return reference_count.load(std::memory_order_relaxed) != 0;
}

// ---- line_reference ----

line_reference::line_reference() : binding_(take_reference()) {}

line_reference::~line_reference() {
    release_reference();
}

// ---- lines ----

// The same with_binding as every other write; here, beside active() and
// line_reference, the compiler inlines both into it.
void emit_line_v(std::int16_t step, std::uint32_t level, const wchar_t* function,
                 const wchar_t* format, va_list args) noexcept {
    with_binding([&](const CLogDLL& log) {
        log.WriteV(step, level, this_module(), function, format, args);
    });
}

void emit_line(std::int16_t step, std::uint32_t level, const wchar_t* function,
               const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    emit_line_v(step, level, function, format, args);
    va_end(args);
}

} // namespace logging
