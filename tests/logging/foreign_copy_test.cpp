// A fennet.dll that the host has already loaded from another folder: this
// program lies in a folder without one and loads the devkit copy of the
// parent folder by hand before any binding exists.

#include "fennet_recorder.h"

#include "infra/log_dll.h"
#include "infra/trace_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loaded_library.h"

namespace {

using logging::CLogDLLRef;
using ::testing::ElementsAre;

TEST(ForeignCopy, IsUsedByNameAndStaysLoadedAfterTheTearDown) {
    ASSERT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr);
    const std::filesystem::path elsewhere = pk_test::program_folder().parent_path() / L"fennet.dll";
    proxyhost::loaded_module host_copy(elsewhere);
    ASSERT_NE(host_copy.handle(), nullptr);
    const pk_test::fennet_recorder fennet(host_copy.handle());
    fennet.reset();

    CLogDLLRef holder;
    holder.take();
    EXPECT_EQ(holder.get()->module_handle.get(), host_copy.handle());
    { const logging::trace_scope scope(L"proxy_korvex::foreign::op"); }
    holder.drop();

    EXPECT_THAT(fennet.calls(), ElementsAre("LogInit", "LogWrite", "LogWrite", "LogDeinit",
                                            "LogUninitDeskMetrics", "LogRemoveModule"));
    for (const fennet_record& line : fennet.lines())
        EXPECT_EQ(line.module, static_cast<void*>(::GetModuleHandleW(nullptr)));

    // The binding gave back only its own count: the host's copy is still
    // loaded, and the host's own FreeLibrary is the one that unloads it.
    EXPECT_EQ(::GetModuleHandleW(L"fennet.dll"), host_copy.handle());
    host_copy.unload();
    EXPECT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr);
}

} // namespace
