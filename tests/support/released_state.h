#pragma once

// What a test expects once every plug-in of a run is gone: every message
// reference given back, no message used after its release, no subscription
// left, and the logging bound once and let go once, after the last object,
// with no line written after that. Standard C++ and the devkit's control
// functions alone, so that the native trees use it too.

#include <fennet_control.h>
#include <korvex_control.h>

#include <gtest/gtest.h>

namespace pk_test {

inline void expect_bus_and_logging_released() {
    korvex_control_flush();
    EXPECT_EQ(korvex_control_live_references(), 0) << "a message reference was not released";
    EXPECT_EQ(korvex_control_misuse_count(), 0u) << "a message was used after its release";
    EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u) << "a subscription was left";
    for (const char* call : {"LogInit", "LogDeinit", "LogUninitDeskMetrics", "LogRemoveModule"})
        EXPECT_EQ(fennet_call_count(call), 1) << call;
    EXPECT_EQ(fennet_misuse_count(), 0) << "a line was written after the logging's tear-down";
}

} // namespace pk_test
