#pragma once
// How many threads of this process want a core at the same moment: a thread of its own reads the
// scheduler state of every task in /proc/self/task about every millisecond and counts those that
// are running or waiting to run ('R'), itself left out. Threads that wait for work or a lock
// ('S') do not count, so the samples show the compute threads that crowd the cores, which a count
// of the threads that ran at some time during the work does not.
// The sampling starts once the process's other threads have been quiet for 20 ms (pools that were
// just made spin for a while first), so create the sampler before the work, with nothing running.
// Usage:
//   testsupport::RunningThreadSampler sampler;
//   work();
//   const std::vector<int> counts = sampler.stop();
//   EXPECT_LE(testsupport::shareAbove(counts, 2), 0.1);
// Thread-safety: create, stop and destroy on one thread.
#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

class RunningThreadSampler {
public:
    RunningThreadSampler();
    ~RunningThreadSampler();
    RunningThreadSampler(const RunningThreadSampler&) = delete;
    RunningThreadSampler& operator=(const RunningThreadSampler&) = delete;

    /// Ends the sampling (once; later calls return the same) and returns one count per sample.
    std::vector<int> stop();

private:
    std::atomic<bool> stopping_{false};
    std::vector<int> samples_;
    std::thread thread_;
};

/// Threads of this process in state 'R' now, the calling one left out.
int runningThreadsBesidesThisOne();

/// The share (0 to 1) of the samples that count more than `limit`; 0 without samples.
double shareAbove(const std::vector<int>& samples, int limit);

}  // namespace testsupport
