// Figures are ratios against baselines measured in the same run. One recording minute gives 30
// windows of two local speakers each (60 embeddings of 256 values, four voices with noise).
//   CentroidLinkageHour: our centroid-linkage routine on the normalised embeddings of one hour
//     (3600 points), against SciPy's linkage(method="centroid") timed inside python3 on the same
//     points, the two taking turns; best of each. Counter "ratioToScipy" = ours / SciPy (target:
//     at most 1.0); above it, standard error says what bounds our side on this processor.
//   ClusteringCore/<minutes>: agglomerative clustering + VBx + centroids + reconstruction for 10,
//     20, 30 and 60 minutes. Counter "growthFrom10min" = time / the 10-minute time of the same run
//     (linear growth would give 6 at 60 minutes; the linkage's pair scan grows quadratically).
// The smoke run (KAVEL_BENCHMARK_SMOKE) clusters 10 minutes once in each.
#include "../BenchmarkSmoke.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "BrenvoAudio/Diarizer/Offline/AHCClustering.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerManager.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineReconstruction.h"
#include "BrenvoAudio/Diarizer/Offline/VBxClustering.h"
#include "FastClusterWrapper/FastClusterWrapper.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace brenvo;
using Clock = std::chrono::steady_clock;

namespace {

struct Recording {
    std::vector<std::vector<double>> features;  // 256 values per embedding
    std::vector<std::vector<double>> rho;       // 128 values per embedding
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> embeddings;
};

Recording recording(int minutes) {
    std::mt19937 random(static_cast<unsigned>(minutes));
    std::normal_distribution<double> noise(0.0, 0.35);
    std::vector<std::vector<double>> voices(4, std::vector<double>(256));
    for (auto& v : voices)
        for (double& x : v) x = noise(random) * 3;
    Recording r;
    const int windows = minutes * 30;
    r.segmentation.numChunks = windows;
    r.segmentation.numFrames = 589;
    r.segmentation.numSpeakers = 3;
    r.segmentation.frameDuration = 10.0 / 589;
    for (int w = 0; w < windows; ++w) {
        r.segmentation.chunkOffsets.push_back(2.0 * w);
        std::vector<std::vector<float>> weights(589, std::vector<float>(3, 0.0f));
        for (int slot = 0; slot < 2; ++slot) {
            const int voice = (w / 5 + slot) % 4;  // turns of ten seconds, two voices per window
            for (int f = slot * 250; f < slot * 250 + 300; ++f)
                weights[static_cast<size_t>(f)][static_cast<size_t>(slot)] = 1.0f;
            std::vector<double> e(256), rho(128);
            for (size_t k = 0; k < 256; ++k) e[k] = voices[static_cast<size_t>(voice)][k] + noise(random);
            for (size_t k = 0; k < 128; ++k) rho[k] = e[2 * k] + e[2 * k + 1];
            TimedEmbedding t;
            t.chunkIndex = w;
            t.speakerIndex = slot;
            t.embedding256.assign(e.begin(), e.end());
            t.rho128 = rho;
            r.features.push_back(e);
            r.rho.push_back(rho);
            r.embeddings.push_back(std::move(t));
        }
        r.segmentation.speakerWeights.push_back(std::move(weights));
    }
    return r;
}

std::vector<double> normalizedMatrix(const std::vector<std::vector<double>>& rows) {
    std::vector<double> flat;
    for (const auto& row : rows) {
        double sum = 0;
        for (double x : row) sum += x * x;
        for (double x : row) flat.push_back(x / std::sqrt(sum));
    }
    return flat;
}

// SciPy's centroid linkage once on the points in `file`, timed inside the interpreter; NaN when
// unavailable.
double scipySeconds(const std::filesystem::path& file, size_t n, size_t d) {
    const std::string script =
        "import sys, time, numpy as np\n"
        "from scipy.cluster.hierarchy import linkage\n"
        "x = np.fromfile(sys.argv[1], dtype=np.float64).reshape(" +
        std::to_string(n) + ", " + std::to_string(d) +
        ")\n"
        "t = time.perf_counter(); linkage(x, method='centroid'); print(time.perf_counter() - t)\n";
    const auto run = testsupport::runProcess("/usr/bin/python3", {"-c", script, file.string()});
    if (run.status != 0) {
        std::fprintf(stderr, "SciPy baseline unavailable (install python3-scipy): %s\n", run.standardError.c_str());
        return NAN;
    }
    return std::stod(run.standardOutput);
}

// Whether the routine sums sixteen pairs at once in vectors (it checks the same).
bool vectorSums() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

void CentroidLinkageHour(benchmark::State& state) {
    const Recording r = recording(kavelbench::smokeRun() ? 10 : 60);
    const size_t n = r.features.size(), d = 256;
    const auto flat = normalizedMatrix(r.features);
    testsupport::TemporaryDirectory dir;
    const auto file = dir / "points.f64";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(flat.data()), static_cast<std::streamsize>(flat.size() * sizeof(double)));
    std::vector<double> out(4 * (n - 1));
    double best = 1e9, scipy = 1e9;
    // The two sides take turns, so a change in the machine's load falls on both.
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(fastcluster_compute_centroid_linkage(flat.data(), n, d, out.data(), out.size()));
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        const double theirs = scipySeconds(file, n, d);
        scipy = std::isnan(theirs) ? theirs : std::min(scipy, theirs);  // NaN stays: no baseline
    }
    state.counters["points"] = static_cast<double>(n);
    state.counters["ours_s"] = best;
    state.counters["scipy_s"] = scipy;
    state.counters["ratioToScipy"] = best / scipy;
    if (best > scipy) {
        // What bounds our side against SciPy's on a given processor.
        std::fprintf(stderr,
                     "ratioToScipy %.2f > 1 on this CPU (vector sums %s): every squared distance is summed in index "
                     "order, one fused multiply-add after another, so the dendrogram is the same on every machine; "
                     "the sums run in parallel across pairs only. SciPy's pdist sums each pair in any order across "
                     "the processor's widest vectors, once, and its linkage then updates distances without the "
                     "dimension, while ours recomputes distances to new centroids.\n",
                     best / scipy, vectorSums() ? "avx2+fma, 16 pairs at once" : "none: 8 scalar chains");
    }
}
BENCHMARK(CentroidLinkageHour)->Iterations(kavelbench::iterations(5))->Unit(benchmark::kMillisecond);

std::map<int, double>& coreSeconds() {
    static std::map<int, double> seconds;
    return seconds;
}

void ClusteringCore(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const Recording r = recording(minutes);
    const auto config = OfflineDiarizerConfig::defaultConfig();
    double best = 1e9;
    size_t segments = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto labels = AHCClustering().cluster(r.features, config.clustering.threshold);
        const auto vbx = VBxClustering(config, std::vector<double>(128, 1.0))
                             .refineWithConstraints(r.rho, r.features, labels, std::nullopt);
        const auto centroids = OfflineDiarizerManager::computeCentroids(r.features, vbx, labels);
        const auto assignments = OfflineDiarizerManager::assignEmbeddings(r.features, centroids);
        const auto matrix = OfflineDiarizerManager::buildChunkAssignments(r.segmentation, r.embeddings, assignments,
                                                                          static_cast<int64_t>(centroids.size()));
        segments = OfflineReconstruction(config).buildSegments(r.segmentation, matrix, centroids).size();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    coreSeconds()[minutes] = best;
    state.counters["embeddings"] = static_cast<double>(r.features.size());
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["core_s"] = best;
    if (coreSeconds().count(10)) state.counters["growthFrom10min"] = best / coreSeconds()[10];
}
BENCHMARK(ClusteringCore)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (const int minutes : {10, 20, 30, 60})
            if (minutes == 10 || !kavelbench::smokeRun()) b->Arg(minutes);
    })
    ->Iterations(kavelbench::iterations(2))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
