#include "TestSupport/RunningThreads.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

namespace testsupport {

namespace {

/// The stat line of one task, or "" when the task ended between listing and reading: its file
/// then reads with ESRCH, which a stream iterator would throw as an exception.
std::string taskStat(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    char buffer[1024];
    const ssize_t length = ::read(descriptor, buffer, sizeof buffer);
    ::close(descriptor);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

}  // namespace

int runningThreadsBesidesThisOne() {
    const std::string self = std::to_string(static_cast<long>(::gettid()));
    int running = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self) continue;
        const std::string stat = taskStat(task.path() / "stat");
        // "pid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') ++running;
    }
    return running;
}

RunningThreadSampler::RunningThreadSampler() {
    // A thread pool made just before (OpenBLAS makes its pool again at the first count change after
    // a fork) spins for about a tenth of a second before its threads sleep: the samples are to show
    // the work that follows, so they start once no other thread has wanted a core for 20 ms (3 s at most).
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::seconds(3);
    auto quietSince = Clock::now();
    while (Clock::now() < giveUp && Clock::now() - quietSince < std::chrono::milliseconds(20)) {
        if (runningThreadsBesidesThisOne() > 0) quietSince = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_ = std::thread([this] {
        while (!stopping_.load()) {
            samples_.push_back(runningThreadsBesidesThisOne());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

RunningThreadSampler::~RunningThreadSampler() {
    stop();
}

std::vector<int> RunningThreadSampler::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return samples_;
}

double shareAbove(const std::vector<int>& samples, int limit) {
    if (samples.empty()) return 0.0;
    const auto above = std::count_if(samples.begin(), samples.end(), [&](int count) { return count > limit; });
    return static_cast<double>(above) / static_cast<double>(samples.size());
}

}  // namespace testsupport
