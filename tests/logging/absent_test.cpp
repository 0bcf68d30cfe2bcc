// No fennet.dll anywhere: this program lies in a folder without one and
// loads none. The binding must still work, drop every line and never fail.

#include "support/allocation_hook.h"

#include "infra/log_dll.h"
#include "infra/logger_stream.h"
#include "infra/this_module.h"
#include "infra/trace_scope.h"

#include <gtest/gtest.h>

#include <new>

namespace {

using logging::CLogDLL;
using logging::CLogDLLRef;

// Checks around each test that the library is not loaded and no binding is active, so a test that
// forgets its drop() fails itself and does not disturb the next one unnoticed.
class NoLoggingLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, since its results would mean
        // nothing with the library loaded.
        ASSERT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr);
        ASSERT_FALSE(CLogDLLRef::active());
    }
    void TearDown() override {
        EXPECT_FALSE(CLogDLLRef::active());
        EXPECT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr);
    }
};

TEST_F(NoLoggingLibrary, TheBindingHasNoModuleAndAStandByLogWrite) {
    CLogDLLRef holder;
    holder.take();
    ASSERT_NE(holder.get(), nullptr);
    const CLogDLL& log = *holder.get();

    EXPECT_EQ(log.module_handle.get(), nullptr);
    EXPECT_EQ(log.LogWrite, &CLogDLL::stand_by_write);
    // Cast to one pointer type, entry points with different signatures fit in one array and one
    // loop.
    const void* others[] = {
        reinterpret_cast<const void*>(log.LogApplySettings),
        reinterpret_cast<const void*>(log.LogSetSettingsFile),
        reinterpret_cast<const void*>(log.LogEnable),
        reinterpret_cast<const void*>(log.LogSetLevel),
        reinterpret_cast<const void*>(log.LogSetPath),
        reinterpret_cast<const void*>(log.LogSetType),
        reinterpret_cast<const void*>(log.LogSetMode),
        reinterpret_cast<const void*>(log.LogSetMaxSize),
        reinterpret_cast<const void*>(log.LogSetDepth),
        reinterpret_cast<const void*>(log.LogIsEnabled),
        reinterpret_cast<const void*>(log.LogMonitorSettings),
        reinterpret_cast<const void*>(log.LogUninitDeskMetrics),
        reinterpret_cast<const void*>(log.LogTrackEvent),
        reinterpret_cast<const void*>(log.LogTrackEventData),
        reinterpret_cast<const void*>(log.LogRemoveModule),
        reinterpret_cast<const void*>(log.LogGetLevel),
    };
    for (const void* entry_point : others)
        EXPECT_EQ(entry_point, nullptr);
    // The missing library is reported by a return value, so a caller can write without checking
    // for it first.
    EXPECT_EQ(
        log.Write(0, logging::log_level_failure, logging::this_module(), L"f", L"%s %d", L"x", 1),
        static_cast<std::int32_t>(E_NOINTERFACE));
    holder.drop();
}

TEST_F(NoLoggingLibrary, EveryKindOfLineIsDroppedAndComposedLinesAreDisabled) {
    CLogDLLRef holder;
    holder.take();
    {
        // The inner block ends the scope and the stream while the holder still has the binding;
        // drop() comes after both.
        const logging::trace_scope scope(L"proxy_korvex::client_app::get_proxy");
        scope.failure(L"Failed %d", 6);
        scope.data(L"Received data: %s", proxy_korvex::infra::outside_text{L"x"});
        logging::write_line(logging::log_level_data, scope.name(), L"Message received: method = %S",
                            "proxy_changed");
        logging::logger_stream stream(scope.name());
        // A disabled stream must ignore what is inserted, so str() stays empty after the text and
        // the 5.
        EXPECT_FALSE(stream.enabled());
        stream << L"base_class::Init err=" << 5;
        EXPECT_TRUE(stream.str().empty());
    }
    holder.drop();
}

TEST_F(NoLoggingLibrary, APathBufferThatCannotBeAllocatedLeavesTheGuardFree) {
    CLogDLLRef holder;
    {
        // The binding record is small; the path buffer is 32,767 characters.
        const pk_test::allocation_watch out_of_memory(32767 * sizeof(wchar_t));
        // With two bytes per wchar_t the watch is set to 65,534 bytes, the size of the path
        // buffer. It ends with this block, so the later take() can allocate again.
        EXPECT_THROW(holder.take(), std::bad_alloc);
    }
    // The failed take() must undo what it had begun: no active binding, and a holder that still
    // gives null.
    EXPECT_FALSE(CLogDLLRef::active());
    EXPECT_EQ(holder.get(), nullptr);

    // The same holder tries again, which shows that the failure has not blocked later use.
    holder.take();
    EXPECT_NE(holder.get(), nullptr);
    holder.drop();
}

} // namespace
