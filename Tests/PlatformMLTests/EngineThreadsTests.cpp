#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "Platform/ML/EngineThreads.h"
#include "TestSupport/LogRecorder.h"

using namespace platform::ml;

TEST(EngineThreads, DefaultIsTwoOrTheOneCore) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(defaultEngineThreadCount(), std::min(cores, 2));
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
