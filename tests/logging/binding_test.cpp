// The logging binding seen from the devkit fennet.dll that this program
// imports: it is already loaded when a test starts, as a host's copy would be.
// (The direct call of fennet_reset below is what makes the program import it.)

#include "fennet_recorder.h"
#include "support/allocation_hook.h"

#include "infra/log_dll.h"
#include "infra/trace_scope.h"
#include "infra/win_handle.h"

#include <proxy_korvex/dll_export.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace {

using logging::CLogDLL;
using logging::CLogDLLRef;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StrEq;

std::vector<std::string> with_teardown(std::vector<std::string> calls) {
    calls.insert(calls.end(), pk_test::teardown_calls.begin(), pk_test::teardown_calls.end());
    return calls;
}

class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(CLogDLLRef::active()) << "a holder leaked from an earlier test";
        ::fennet_reset();
    }
    void TearDown() override { EXPECT_FALSE(CLogDLLRef::active()); }

    HMODULE library = ::GetModuleHandleW(L"fennet.dll");
    pk_test::fennet_recorder fennet{library};
};

TEST_F(Binding, FirstTakeCallsLogInitAndKeepsEveryEntryPoint) {
    CLogDLLRef holder;
    holder.take();

    ASSERT_NE(holder.get(), nullptr);
    const CLogDLL& log = *holder.get();
    EXPECT_EQ(log.module_handle.get(), library);
    EXPECT_THAT(fennet.calls(), ElementsAre("LogInit"));

    const std::pair<const char*, const void*> entry_points[] = {
        {"LogApplySettings", reinterpret_cast<const void*>(log.LogApplySettings)},
        {"LogSetSettingsFile", reinterpret_cast<const void*>(log.LogSetSettingsFile)},
        {"LogEnable", reinterpret_cast<const void*>(log.LogEnable)},
        {"LogSetLevel", reinterpret_cast<const void*>(log.LogSetLevel)},
        {"LogSetPath", reinterpret_cast<const void*>(log.LogSetPath)},
        {"LogSetType", reinterpret_cast<const void*>(log.LogSetType)},
        {"LogSetMode", reinterpret_cast<const void*>(log.LogSetMode)},
        {"LogSetMaxSize", reinterpret_cast<const void*>(log.LogSetMaxSize)},
        {"LogSetDepth", reinterpret_cast<const void*>(log.LogSetDepth)},
        {"LogWrite", reinterpret_cast<const void*>(log.LogWrite)},
        {"LogIsEnabled", reinterpret_cast<const void*>(log.LogIsEnabled)},
        {"LogMonitorSettings", reinterpret_cast<const void*>(log.LogMonitorSettings)},
        {"LogUninitDeskMetrics", reinterpret_cast<const void*>(log.LogUninitDeskMetrics)},
        {"LogTrackEvent", reinterpret_cast<const void*>(log.LogTrackEvent)},
        {"LogTrackEventData", reinterpret_cast<const void*>(log.LogTrackEventData)},
        {"LogRemoveModule", reinterpret_cast<const void*>(log.LogRemoveModule)},
        {"LogGetLevel", reinterpret_cast<const void*>(log.LogGetLevel)},
    };
    for (const auto& [name, address] : entry_points)
        EXPECT_EQ(address,
                  reinterpret_cast<const void*>(proxy_korvex::find_export<void()>(library, name)))
            << name;
    holder.drop();
}

TEST_F(Binding, LastDropTearsDownInOrderAndKeepsTheHostsCopyLoaded) {
    CLogDLLRef holder;
    holder.take();
    holder.drop();

    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_THAT(fennet.calls(), ElementsAreArray(with_teardown({"LogInit"})));
    const std::vector<fennet_record> records = fennet.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].has_argument, 1);
    EXPECT_THAT(records[3].argument, StrEq("logging::CLogDLL::~CLogDLL"));
    // The tear-down's FreeLibrary gave back only the count the binding took.
    EXPECT_EQ(::GetModuleHandleW(L"fennet.dll"), library);
}

TEST_F(Binding, TwoHoldersShareOneBindingAndOnlyTheLastDropTearsItDown) {
    CLogDLLRef plugin_app;
    CLogDLLRef plugin_core;
    plugin_app.take();
    plugin_core.take();
    EXPECT_EQ(plugin_app.get(), plugin_core.get());

    plugin_app.drop();
    EXPECT_TRUE(CLogDLLRef::active());
    EXPECT_THAT(fennet.calls(), ElementsAre("LogInit"));

    plugin_core.drop();
    EXPECT_THAT(fennet.calls(), ElementsAreArray(with_teardown({"LogInit"})));
}

TEST_F(Binding, ATakeAfterTheLastDropBindsAfreshAndCallsLogInitAgain) {
    CLogDLLRef holder;
    holder.take();
    holder.drop();
    holder.take();
    EXPECT_THAT(fennet.calls(), ElementsAreArray([] {
                    auto calls = with_teardown({"LogInit"});
                    calls.emplace_back("LogInit");
                    return calls;
                }()));
    holder.drop();
}

TEST_F(Binding, AHolderTakenTwiceGivesBothBackInOneDrop) {
    CLogDLLRef holder;
    holder.take();
    holder.take();
    holder.drop();

    EXPECT_FALSE(CLogDLLRef::active());
    EXPECT_THAT(fennet.calls(), ElementsAreArray(with_teardown({"LogInit"})));

    // Its own count ended at 0: one take and one drop balance again.
    holder.take();
    holder.drop();
    EXPECT_FALSE(CLogDLLRef::active());
}

TEST_F(Binding, DroppingAnEmptyHolderChangesNothing) {
    CLogDLLRef owner;
    owner.take();
    CLogDLLRef never_taken;
    never_taken.drop();
    never_taken.drop();

    EXPECT_TRUE(CLogDLLRef::active());
    EXPECT_NE(owner.get(), nullptr);
    EXPECT_THAT(fennet.calls(), ElementsAre("LogInit"));
    owner.drop();
}

TEST_F(Binding, DestroyingAHolderDropsIt) {
    {
        CLogDLLRef holder;
        holder.take();
    }
    EXPECT_THAT(fennet.calls(), ElementsAreArray(with_teardown({"LogInit"})));
}

TEST_F(Binding, ARecordThatCannotBeAllocatedLeavesTheHolderEmptyAndTheGuardFree) {
    CLogDLLRef holder;
    {
        const pk_test::allocation_watch out_of_memory(0);
        EXPECT_THROW(holder.take(), std::bad_alloc);
    }
    EXPECT_FALSE(CLogDLLRef::active());
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_TRUE(fennet.calls().empty());

    holder.drop(); // nothing was taken: must not give anything back
    EXPECT_FALSE(CLogDLLRef::active());

    holder.take(); // would spin for ever if the guard word had stayed taken
    EXPECT_NE(holder.get(), nullptr);
    holder.drop();
    EXPECT_THAT(fennet.calls(), ElementsAreArray(with_teardown({"LogInit"})));
}

// Walks the recorded calls as one binding after another: a LogInit only while
// unbound, lines only while bound, every tear-down whole and in order, and
// nothing left bound at the end. Returns the number of lines.
int lines_within_bindings(const std::vector<std::string>& calls) {
    bool bound = false;
    int lines = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        if (calls[i] == "LogInit") {
            EXPECT_FALSE(bound);
            bound = true;
        } else if (calls[i] == "LogWrite") {
            EXPECT_TRUE(bound);
            ++lines;
        } else {
            EXPECT_TRUE(bound);
            const auto first = calls.begin() + static_cast<long>(i);
            const auto end = calls.begin() + static_cast<long>(std::min(i + 3, calls.size()));
            EXPECT_EQ(std::vector<std::string>(first, end), pk_test::teardown_calls);
            i += 2;
            bound = false;
        }
    }
    EXPECT_FALSE(bound);
    return lines;
}

// Many threads binding, writing and unbinding at once: the guard word must
// keep one binding at a time, every line inside a binding's life, and every
// tear-down whole.
TEST_F(Binding, ConcurrentHoldersNeverWriteToABindingThatIsTornDown) {
    constexpr int thread_count = 8;
    constexpr int rounds = 150;
    // A Win32 event, not std::latch: with this toolchain a latch's waiters
    // can miss the last arrival and wait for ever.
    const proxy_korvex::winapi::unique_handle start(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(start);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&] {
            ::WaitForSingleObject(start.get(), INFINITE);
            for (int i = 0; i < rounds; ++i) {
                CLogDLLRef holder;
                holder.take();
                const logging::trace_scope scope(L"proxy_korvex::concurrent::round");
            }
        });
    ::SetEvent(start.get());
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(lines_within_bindings(fennet.calls()), 2 * thread_count * rounds);
    EXPECT_EQ(::fennet_misuse_count(), 0);
}

// The last drop comes while a line that holds only a temporary reference is
// being written on another thread: the write keeps the binding alive, and
// the tear-down happens once, after the write, on the writer's thread.
TEST_F(Binding, TheLastDropDuringAWriteLeavesTheTearDownToTheWriter) {
    const proxy_korvex::winapi::unique_handle entered(
        ::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const proxy_korvex::winapi::unique_handle resume(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(entered && resume);
    CLogDLLRef owner;
    owner.take();
    ::fennet_pause_next_call(fennet_call_log_write, entered.get(), resume.get());

    DWORD writer_thread = 0;
    std::thread writer([&] {
        writer_thread = ::GetCurrentThreadId();
        logging::write_line(logging::log_level_data, L"proxy_korvex::race::line", L"held");
    });
    ASSERT_EQ(::WaitForSingleObject(entered.get(), INFINITE), WAIT_OBJECT_0);
    owner.drop();
    EXPECT_TRUE(CLogDLLRef::active()) << "the write's own reference was given back";
    EXPECT_THAT(fennet.calls(), ElementsAre("LogInit"));

    ::SetEvent(resume.get());
    writer.join();
    EXPECT_THAT(fennet.calls(), ElementsAreArray(with_teardown({"LogInit", "LogWrite"})));
    const std::vector<fennet_record> records = fennet.records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].thread_id, writer_thread) << "the tear-down ran on the owner's thread";
    EXPECT_EQ(::fennet_misuse_count(), 0);
}

// A line written on a thread that holds no reference of its own takes a
// temporary one while another thread drops the last reference and takes a
// new one, over and over. Whichever wins, each binding is torn down exactly
// once, by the one that leaves the count at 0, and never while a line is
// being written into it.
TEST_F(Binding, ATemporaryReferenceRacingTheLastDropNeverSeesATearDown) {
    constexpr int cycles = 3000;
    constexpr int line_limit = 60000; // with the cycles' calls, below the recorder's limit
    std::atomic<bool> go{false};
    std::atomic<bool> cycling{true};
    int attempted = 0;

    std::thread writer([&] {
        while (!go.load()) {
        }
        while (cycling.load() && attempted < line_limit) {
            if (!CLogDLLRef::active())
                continue;
            logging::write_line(logging::log_level_data, L"proxy_korvex::race::line", L"line %d",
                                attempted);
            ++attempted;
        }
    });
    std::thread owner([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < cycles; ++i) {
            CLogDLLRef holder;
            holder.take();
        }
        cycling.store(false);
    });
    go.store(true);
    owner.join();
    writer.join();

    ASSERT_EQ(::fennet_overflow_count(), 0);
    const std::vector<std::string> calls = fennet.calls();
    const int lines = lines_within_bindings(calls);
    EXPECT_LE(lines, attempted);
    EXPECT_GE(std::count(calls.begin(), calls.end(), std::string("LogInit")), 1);
    EXPECT_EQ(::fennet_misuse_count(), 0);
    RecordProperty("lines", lines);
}

} // namespace
