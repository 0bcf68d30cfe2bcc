// A fennet.dll that exports LogWrite alone: this program lies beside the
// write-only devkit build, which the binding loads from beside this
// program's file. The library's own file output shows what was written.

#include "infra/log_dll.h"
#include "infra/logger_stream.h"
#include "infra/this_module.h"
#include "infra/trace_scope.h"

#include "support/loaded_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using logging::CLogDLL;
using logging::CLogDLLRef;

std::filesystem::path module_path(HMODULE module) {
    std::wstring path(32767, L'\0');
    path.resize(::GetModuleFileNameW(module, path.data(), 32767));
    return std::filesystem::path(path);
}

TEST(WriteOnlyLibrary, WritesLinesCallsNothingElseAndIsUnloadedAtTheTearDown) {
    const std::filesystem::path log_file =
        std::filesystem::temp_directory_path() /
        (L"fennet_writeonly_" + std::to_wstring(::GetCurrentProcessId()) + L".txt");
    std::filesystem::remove(log_file);
    // Read by the library when the binding loads it.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"FENNET_LOG_FILE", log_file.c_str()));
    ASSERT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr);

    CLogDLLRef holder;
    holder.take();
    const CLogDLL& log = *holder.get();
    ASSERT_NE(log.module_handle.get(), nullptr);
    EXPECT_TRUE(std::filesystem::equivalent(module_path(log.module_handle.get()),
                                            pk_test::program_folder() / L"fennet.dll"));
    EXPECT_NE(log.LogWrite, &CLogDLL::stand_by_write);
    EXPECT_EQ(log.LogIsEnabled, nullptr);
    EXPECT_EQ(log.LogUninitDeskMetrics, nullptr);
    EXPECT_EQ(log.LogRemoveModule, nullptr);

    EXPECT_EQ(log.Write(0, logging::log_level_failure, logging::this_module(), L"f", L"%s=%d",
                        L"code", 87),
              0);
    {
        const logging::trace_scope scope(L"proxy_korvex::writeonly::op");
        logging::logger_stream stream(scope.name());
        EXPECT_FALSE(stream.enabled()); // no LogIsEnabled to ask
        stream << L"composed";
    }
    holder.drop();
    EXPECT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr); // FreeLibrary ran

    std::ifstream in(log_file);
    std::stringstream content;
    content << in.rdbuf();
    in.close();
    std::filesystem::remove(log_file);
    const std::string text = content.str();
    EXPECT_NE(text.find("code=87 (f)"), std::string::npos) << text;
    EXPECT_NE(text.find("-> proxy_korvex::writeonly::op()"), std::string::npos) << text;
    EXPECT_NE(text.find("<- proxy_korvex::writeonly::op() ["), std::string::npos) << text;
    EXPECT_EQ(text.find("composed"), std::string::npos) << text;
}

} // namespace
