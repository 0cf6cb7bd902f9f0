#pragma once
// The memory benchmarks' program under test: the real desktop program as a returning user starts
// it, in a home of its own against a loopback hub, on the test X server and PulseAudio
// (scripts/with-services), and its resident memory as /proc reads it.
#include "EndToEndSupport.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace residentmemory {

using namespace endtoend;

/// VmRSS of the process in kB, 0 when it cannot be read.
inline double residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

inline bool servicesUp(benchmark::State& state) {
    if (std::getenv("DISPLAY") && std::getenv("KAVEL_TEST_PULSE") && fs::exists("/usr/bin/xdotool")) return true;
    state.SkipWithError("needs the test X server and PulseAudio (scripts/with-services)");
    return false;
}

/// A returning user's program; true once its engine is ready (no detector or diarizer on the hub).
struct RunningProgram {
    RunningProgram(const fs::path& root, testsupport::FakeModelHub& hub,
                   const std::vector<std::string>& extraEnvironment = {})
        : program(root), log(root / "kavel.log") {
        testsupport::writeFile(program.support() / "config.json",
                               R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
        environment = program.environment(hub);
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    }
    bool start() {
        app.emplace(KAVEL_APP, std::vector<std::string>{}, environment, log);
        return app->running() && eventually([&] { return has("[kavel-native] Diarization load failed"); }, 300) &&
               eventually([&] { return has("[whisper.cpp] model ready"); }, 300);
    }
    bool has(const std::string& line) const { return readAll(log).find(line) != std::string::npos; }
    size_t countOf(const std::string& line) const { return count(readAll(log), line); }

    ProgramHome program;
    fs::path log;
    std::vector<std::string> environment;
    std::optional<BackgroundProcess> app;
};

}  // namespace residentmemory
