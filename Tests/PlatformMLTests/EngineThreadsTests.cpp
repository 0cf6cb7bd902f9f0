#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/ML/EngineThreads.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/PinnedToCores.h"

using namespace platform::ml;

TEST(EngineThreads, DefaultIsTwoOrTheOneCore) {
    // The cores counted are those the process may run on, not those the machine has.
    for (const int cores : {1, 2, 3}) {
        testsupport::PinnedToCores pinned(cores);
        EXPECT_EQ(usableCoreCount(), pinned.count()) << cores;
        EXPECT_EQ(defaultEngineThreadCount(), std::min(pinned.count(), 2)) << cores;
    }
}

TEST(EngineThreads, SettingACountAppliesItToTorchAndBlasAndLogsIt) {
    testsupport::LogRecorder log("BrenvoAudio");
    setEngineThreadCount(3);
    EXPECT_EQ(engineThreadCount(), 3);
    EXPECT_TRUE(log.contains("ModelRuntime", platform::LogType::info,
                             "Engine CPU threads: 3 (libtorch intra-op 3, inter-op 1, OpenBLAS 3)"));
    setEngineThreadCount(0);  // below 1: back to the default
    EXPECT_EQ(engineThreadCount(), defaultEngineThreadCount());
}
