/*
 * Checks the timing helper that wraps a block of work, hands back its result with measurements,
 * and keeps session records for averaging. Whole sessions are recorded; single components are
 * timed without adding a record. Elapsed times vary from run to run, so live measurements are
 * tested by sign, and exact text is tested on fixed numbers.
 */
#include "BrenvoAudio/ASR/PerformanceMonitor.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brenvo {
namespace {

TEST(PerformanceMonitorTest, RecordsSessionsAndAggregates) {
    PerformanceMonitor monitor;
    EXPECT_FALSE(monitor.getAggregatedMetrics().has_value());
    auto [value, metrics] = monitor.trackSession("op", 10.0f, [] { return 42; });
    EXPECT_EQ(value, 42);
    EXPECT_GT(metrics.rtfx, 0.0f);
    EXPECT_GT(metrics.peakMemoryMB, 0.0f);  // resident memory of this process
    // The monitor times the block as a whole, so stage times stay at zero and GPU use stays
    // absent.
    EXPECT_EQ(metrics.preprocessorTime, 0.0);
    EXPECT_FALSE(metrics.gpuUtilization.has_value());
    auto aggregated = monitor.getAggregatedMetrics();
    ASSERT_TRUE(aggregated);
    EXPECT_EQ(aggregated->sampleCount, 1);
    monitor.reset();
    EXPECT_FALSE(monitor.getAggregatedMetrics().has_value());
}

TEST(PerformanceMonitorTest, AFailingBlockLeavesNoRecord) {
    PerformanceMonitor monitor;
    // The exception must reach the caller unchanged, and the absent aggregate shows that a session
    // is recorded after its block succeeds.
    EXPECT_THROW(monitor.trackSession("op", 1.0f, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_FALSE(monitor.getAggregatedMetrics().has_value());
    auto [value, seconds] = monitor.trackComponent("c", [] { return 1; });
    EXPECT_EQ(value, 1);
    EXPECT_GE(seconds, 0.0);
    EXPECT_FALSE(monitor.getAggregatedMetrics().has_value());
}

TEST(AggregatedMetricsTest, SummaryLines) {
    // The fields are, in order, average speed factor, average seconds, peak memory and sample
    // count. The count is printed first.
    AggregatedMetrics metrics{15.0f, 2.0, 300.0f, 2};
    EXPECT_EQ(metrics.summary(),
              "Aggregated Metrics (2 samples):\n- Average RTFx: 15.0x real-time\n"
              "- Average Processing Time: 2.000s\n- Max Memory Usage: 300.0 MB");
}

}  // namespace
}  // namespace brenvo
