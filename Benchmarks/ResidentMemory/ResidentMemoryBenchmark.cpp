// The desktop program's resident memory (VmRSS) as a day of use grows it, the real program as a
// process under the test X server and PulseAudio (scripts/with-services), against a loopback hub.
//
// DictationsOverADay: a returning user with the tiny whisper model on disk holds the dictation key
// (XTest) 200 times, about a second each, over the test microphone's speech; the memory is read
// once each dictation is over. Counters: slope_kB_per_dictation, the least-squares slope over
// dictations 21 to 200 (the first 20 fill caches, fonts and the database's pages; target ≤ 5),
// and rss_after_20_MB and rss_after_all_MB.
//
// AfterTheFirstDownload: the same start twice, ready and idle, with the offered model (a 460 MiB
// file of small.en's shape) once already on disk and once downloaded by that start from the hub.
// Counters: on_disk_MB, downloaded_MB and their difference, extra_MB (target ≤ 20).
//
// KAVEL_BENCHMARK_SMOKE: five dictations, and the tiny model for the download.
#include "../BenchmarkSmoke.h"
#include "ResidentProgram.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace {

using namespace residentmemory;

/// Least-squares slope of ys over their indices.
double slope(const std::vector<double>& ys) {
    const double n = static_cast<double>(ys.size());
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
    for (size_t i = 0; i < ys.size(); ++i) {
        const double x = static_cast<double>(i);
        sumX += x;
        sumY += ys[i];
        sumXY += x * ys[i];
        sumXX += x * x;
    }
    return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

void DictationsOverADay(benchmark::State& state) {
    if (!servicesUp(state)) return;
    const int dictations = kavelbench::smokeRun() ? 5 : 200;
    for (auto _ : state) {
        testsupport::TemporaryDirectory root;
        testsupport::FakeModelHub hub;
        RunningProgram running(root.path(), hub);
        const fs::path models = running.program.home() / ".cache/kavel/models";
        fs::create_directories(models);
        testsupport::writeTinyWhisperModel(models / offeredModelFile);
        if (!running.start()) {
            state.SkipWithError(("the program did not get ready: " + readAll(running.log)).c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<double> resident;
        for (int i = 0; i < dictations; ++i) {
            const size_t started = running.countOf("[kavel-native] recording start");
            const size_t ended = running.countOf("[kavel-native] dictation buffers cleared from memory");
            xdotool({"keydown", "Menu"});
            eventually([&] { return running.countOf("[kavel-native] recording start") > started; }, 30);
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            xdotool({"keyup", "Menu"});
            if (!eventually(
                    [&] { return running.countOf("[kavel-native] dictation buffers cleared from memory") > ended; },
                    60)) {
                state.SkipWithError(("dictation " + std::to_string(i + 1) + " did not end").c_str());
                return;
            }
            // What the dictation queued on the main loop has run.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            resident.push_back(residentKilobytes(running.app->pid()));
        }
        const size_t skipped = std::min<size_t>(20, resident.size() - 2);
        state.counters["slope_kB_per_dictation"] =
            slope(std::vector<double>(resident.begin() + static_cast<long>(skipped), resident.end()));
        state.counters["rss_after_20_MB"] = resident[skipped - 1] / 1024;
        state.counters["rss_after_all_MB"] = resident.back() / 1024;
        state.counters["dictations"] = static_cast<double>(resident.size());
        state.counters["stored"] = static_cast<double>(running.countOf("[kavel-native] dictation timing:") -
                                                       running.countOf("(empty result)"));
    }
}

/// The resident memory of a ready, idle program whose offered model is on disk before the start,
/// or downloaded by it.
std::optional<double> readyResidentKilobytes(const fs::path& model, bool download) {
    testsupport::TemporaryDirectory root;
    testsupport::FakeModelHub hub;
    const fs::path served = root / "whisper";
    fs::create_directories(served);
    fs::create_hard_link(model, served / offeredModelFile);
    hub.serveRepository(whisperRepository, served);
    RunningProgram running(root.path(), hub);
    const fs::path models = running.program.home() / ".cache/kavel/models";
    fs::create_directories(models);
    if (!download) fs::copy_file(model, models / offeredModelFile);
    if (!running.start()) {
        std::cerr << readAll(running.log);
        return std::nullopt;
    }
    if (download != running.has("[whisper.cpp] downloading")) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(5));  // idle: the last reports and redraws are done
    return residentKilobytes(running.app->pid());
}

void AfterTheFirstDownload(benchmark::State& state) {
    if (!servicesUp(state)) return;
    testsupport::TemporaryDirectory models;
    const fs::path model = models / "model.bin";
    if (kavelbench::smokeRun())
        testsupport::writeTinyWhisperModel(model);
    else
        testsupport::writeWhisperModel(model, testsupport::WhisperModelShape::smallEnglish());
    for (auto _ : state) {
        const auto onDisk = readyResidentKilobytes(model, false);
        const auto downloaded = readyResidentKilobytes(model, true);
        if (!onDisk || !downloaded) {
            state.SkipWithError("a start did not get ready as it should");
            return;
        }
        state.counters["file_MB"] = static_cast<double>(fs::file_size(model)) / 1e6;
        state.counters["on_disk_MB"] = *onDisk / 1024;
        state.counters["downloaded_MB"] = *downloaded / 1024;
        state.counters["extra_MB"] = (*downloaded - *onDisk) / 1024;
    }
}

}  // namespace

BENCHMARK(DictationsOverADay)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(AfterTheFirstDownload)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
