#include "TestSupport/RunningThreads.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

int runningThreadsBesidesThisOne() {
    const std::string self = std::to_string(static_cast<long>(::gettid()));
    int running = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self) continue;
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') ++running;
    }
    return running;
}

RunningThreadSampler::RunningThreadSampler() {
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
