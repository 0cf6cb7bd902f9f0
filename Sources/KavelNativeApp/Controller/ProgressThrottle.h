#pragma once
// Download progress at the pace a person can follow: a download reports every few kilobytes, and
// each report on the main thread redraws the pages and the status menu. A report within `interval`
// of the last one passed on is held, and when that time is up only the newest held one is passed
// on. A new message passes at once, and drops what is held.
//
//   auto throttle = std::make_shared<ProgressThrottle>(main, 0.1, [](double fraction, auto message) { … });
//   throttle->report(0.42, "Downloading ggml-small.en...");   // from the download's thread
//
// Thread-safety: report() from any thread; `deliver` runs on the main executor.
#include "Platform/Core/MainExecutor.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kavel::app {

class ProgressThrottle : public std::enable_shared_from_this<ProgressThrottle> {
public:
    using Deliver = std::function<void(double fraction, const std::optional<std::string>& message)>;
    ProgressThrottle(std::shared_ptr<platform::MainExecutor> main, double interval, Deliver deliver);

    void report(double fraction, std::optional<std::string> message);

private:
    struct Report {
        double fraction = 0;
        std::optional<std::string> message;
    };
    void passHeld();

    std::shared_ptr<platform::MainExecutor> main_;
    platform::MainExecutor::Clock::duration interval_;
    Deliver deliver_;
    std::mutex mutex_;
    std::optional<platform::MainExecutor::Clock::time_point> lastPassed_;
    std::optional<std::string> lastMessage_;
    std::optional<Report> held_;
    bool passScheduled_ = false;
};

}  // namespace kavel::app
