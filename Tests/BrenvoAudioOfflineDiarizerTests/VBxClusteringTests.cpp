/*
 * Checks VBx refinement against an independent NumPy run, then its warm start, stop rule, answers
 * to degenerate input and k-means fallback for speaker count limits. Most tests draw on synthetic
 * rho rows in which row i belongs to speaker i modulo the speaker count, and the hand-made labels
 * depend on that order. The first test needs the Python reference; the others run without it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "BrenvoAudio/Diarizer/Offline/VBxClustering.h"
#include "PythonReference.h"
#include "TestSupport/LogRecorder.h"

namespace {

using brenvo::OfflineDiarizerConfig;
using brenvo::SpeakerCountConstraints;
using brenvo::VBxClustering;

// Three speakers' worth of rho rows: each around its own mean, 128 values.
std::vector<std::vector<double>> rhoRows(size_t perSpeaker, unsigned seed, size_t speakers = 3) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < perSpeaker * speakers; ++i) {
        std::vector<double> row(128);
        // Dimensions whose index leaves the same remainder as the row's get a mean of 1.5, the
        // rest 0: with three speakers, row 4 is raised at d = 1, 4, 7 and so on. The noise of 0.3
        // is small against that, so the speakers stay well apart.
        for (size_t d = 0; d < row.size(); ++d) row[d] = (d % speakers == i % speakers ? 1.5 : 0.0) + noise(random);
        rows.push_back(row);
    }
    return rows;
}

nlohmann::json toJson(const std::vector<std::vector<double>>& rows) {
    nlohmann::json result = nlohmann::json::array();
    for (const auto& row : rows) result.push_back(row);
    return result;
}

TEST(VBxClustering, MatchesIndependentNumPyIteration) {
    struct Case {
        std::vector<int64_t> labels;
        std::vector<double> psi;
        int64_t maxIterations;
        double epsilon;
    };
    const auto rows = rhoRows(6, 3);
    std::vector<double> psi(128);
    for (size_t d = 0; d < psi.size(); ++d) psi[d] = 0.5 + 0.03 * static_cast<double>(d);
    // good holds the true speakers; coarse puts speakers 1 and 2 under one label, so refinement
    // starts from two clusters for three voices.
    std::vector<int64_t> good, coarse;
    for (size_t i = 0; i < rows.size(); ++i) {
        good.push_back(static_cast<int64_t>(i % 3));
        coarse.push_back(i % 3 == 0 ? 0 : 1);
    }
    std::vector<double> zeroPsi = psi;
    zeroPsi[5] = 0.0;  // bounded below by 1e-12
    for (const Case& c : std::vector<Case>{
             {good, psi, 20, 1e-4}, {coarse, psi, 20, 1e-4}, {coarse, zeroPsi, 1, 1e-4}, {good, psi, 50, 1e-12}}) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.vbx.maxIterations = c.maxIterations;
        config.vbx.convergenceTolerance = c.epsilon;
        const auto out = VBxClustering(config, c.psi).refine(rows, c.labels);

        // The cluster count is the largest label plus one, so coarse gives 2. Each label becomes a
        // one-hot row, for instance label 2 of 3 gives 0, 0, 1; the script receives the smoothing
        // factor separately.
        int64_t S = 0;
        for (int64_t l : c.labels) S = std::max(S, l + 1);
        nlohmann::json gamma = nlohmann::json::array();
        for (int64_t l : c.labels) {
            std::vector<double> row(static_cast<size_t>(S), 0.0);
            row[static_cast<size_t>(l)] = 1.0;
            gamma.push_back(row);
        }
        // The config changes only the iteration limit and the tolerance, so the literal Fa, Fb and
        // smoothing have to match the values VBxClustering uses by default.
        const auto reference = offlinetest::runPythonReference("vbx.py", {{"X", toJson(rows)},
                                                                          {"phi", c.psi},
                                                                          {"gamma", gamma},
                                                                          {"maxIterations", c.maxIterations},
                                                                          {"epsilon", c.epsilon},
                                                                          {"Fa", 0.07},
                                                                          {"Fb", 0.8},
                                                                          {"smoothing", 7.0}});
        ASSERT_TRUE(reference.is_object());
        const auto elbos = reference["elbos"].get<std::vector<double>>();
        ASSERT_EQ(out.elbos.size(), elbos.size()) << "iterations run";
        // The bound scales with the size of the value here, while the probabilities below use an
        // absolute one.
        for (size_t i = 0; i < elbos.size(); ++i) EXPECT_NEAR(out.elbos[i], elbos[i], 1e-9 * std::abs(elbos[i]));
        const auto pi = reference["pi"].get<std::vector<double>>();
        ASSERT_EQ(out.pi.size(), pi.size());
        for (size_t s = 0; s < pi.size(); ++s) EXPECT_NEAR(out.pi[s], pi[s], 1e-9);
        for (size_t t = 0; t < rows.size(); ++t)
            for (size_t s = 0; s < pi.size(); ++s)
                EXPECT_NEAR(out.gamma[t][s], reference["gamma"][t][s].get<double>(), 1e-9);
        EXPECT_EQ(out.numClusters, S);
    }
}

TEST(VBxClustering, SmoothingOfTheWarmStart) {
    // With no iterations the result is the smoothed warm start itself.
    const std::vector<double> X(3 * 2, 0.5), phi{1.0, 1.0};
    const std::vector<double> gamma{1, 0, 1, 0, 0, 1};  // labels [0, 0, 1]
    const auto run = VBxClustering::runVBx(X, 3, 2, phi, gamma, 2, 0, 1e-4, 0.07, 0.8, 7.0);
    const double e7 = std::exp(7.0);
    // The one-hot row 1, 0 times 7 goes through a softmax: e^7 is about 1096.6, so the pair
    // becomes 1096.6 / 1097.6 = 0.99909 and 0.00091. The arrays are row-major, so gamma[5] is row
    // 2, column 1.
    EXPECT_NEAR(run.gamma[0], e7 / (e7 + 1), 1e-12);
    EXPECT_NEAR(run.gamma[0], 0.99909, 1e-5);
    EXPECT_NEAR(run.gamma[1], 1 / (e7 + 1), 1e-12);
    EXPECT_NEAR(run.gamma[5], e7 / (e7 + 1), 1e-12);
    EXPECT_TRUE(run.elbos.empty());
    EXPECT_EQ(run.pi, (std::vector<double>{0.5, 0.5}));
}

TEST(VBxClustering, StopRuleIsStrictOnTheAbsoluteChange) {
    const auto rows = rhoRows(4, 11);
    std::vector<int64_t> labels;
    for (size_t i = 0; i < rows.size(); ++i) labels.push_back(static_cast<int64_t>(i % 3));
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.vbx.maxIterations = 1;
    EXPECT_EQ(VBxClustering(config, std::vector<double>(128, 1.0)).refine(rows, labels).elbos.size(), 1u);

    config.vbx.maxIterations = 3;
    const auto three = VBxClustering(config, std::vector<double>(128, 1.0)).refine(rows, labels).elbos;
    // With fewer than three entries the default tolerance would already have stopped the run, and
    // the checks below would prove nothing.
    ASSERT_EQ(three.size(), 3u);
    // A tolerance of exactly the second change does not stop after it; one just above does.
    const double change = std::abs(three[1] - three[0]);
    config.vbx.convergenceTolerance = change;
    EXPECT_EQ(VBxClustering(config, std::vector<double>(128, 1.0)).refine(rows, labels).elbos.size(), 3u);
    // nextafter gives the smallest double above the change, so the two tolerances differ by one
    // step of precision. This works only if refine repeats its values bit for bit.
    config.vbx.convergenceTolerance = std::nextafter(change, 1e300);
    EXPECT_EQ(VBxClustering(config, std::vector<double>(128, 1.0)).refine(rows, labels).elbos.size(), 2u);
}

TEST(VBxClustering, DegenerateInputs) {
    testsupport::LogRecorder log;
    const auto config = OfflineDiarizerConfig::defaultConfig();
    const VBxClustering vbx(config, std::vector<double>(64, 1.0));  // psi shorter than the rho rows
    const auto rows = rhoRows(1, 5, 2);

    // A label far above the number of rows must not open six clusters; both rows share one, with
    // weight 1.
    const auto clamped = vbx.refine(rows, {5, 5});
    EXPECT_EQ(clamped.numClusters, 1);
    EXPECT_EQ(clamped.pi, (std::vector<double>{1.0}));
    EXPECT_EQ(clamped.hardClusters, (std::vector<std::vector<int64_t>>{{0, 0}}));
    EXPECT_EQ(clamped.gamma, (std::vector<std::vector<double>>{{1.0}, {1.0}}));
    EXPECT_TRUE(log.hasMessageStartingWith(
        "OfflineVBx", "PLDA psi dimension (64) mismatches rho dimension (128); falling back to identity"));

    const auto unlabelled = vbx.refine(rhoRows(1, 6, 3), {});
    EXPECT_EQ(unlabelled.numClusters, 1);
    EXPECT_EQ(unlabelled.gamma, (std::vector<std::vector<double>>{{1.0}, {1.0}, {1.0}}));

    // No rows and rows of zero length both give zero clusters instead of a crash.
    EXPECT_EQ(vbx.refine({}, {}).numClusters, 0);
    EXPECT_EQ(vbx.refine({{}, {}}, {0, 1}).numClusters, 0);
    EXPECT_TRUE(log.contains("OfflineVBx", platform::LogType::error, "VBx received empty feature vectors"));
}

TEST(VBxClustering, CountConstraintsReclusterWithKMeans) {
    testsupport::LogRecorder log;
    const auto rows = rhoRows(4, 9, 2);
    const VBxClustering vbx(OfflineDiarizerConfig::defaultConfig(), std::vector<double>(128, 1.0));
    // All rows start under one label, so VBx ends with one cluster, below the minimum of 2; the
    // count then moves to the nearer bound, 2, not 3.
    const std::vector<int64_t> single(rows.size(), 0);

    const auto adjusted = vbx.refineWithConstraints(rows, rows, single, SpeakerCountConstraints{std::nullopt, 2, 3});
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 1);
    EXPECT_EQ(adjusted.numClusters, 2);
    EXPECT_EQ(adjusted.centroids.size(), 2u);
    ASSERT_EQ(adjusted.gamma.front().size(), 1u);  // VBx's own single column stays
    // The two speakers of rhoRows alternate, and k-means finds them.
    const auto& labels = adjusted.hardClusters.front();
    // Cluster numbers from k-means are arbitrary, so the check compares the grouping: each row
    // must match row 0 or row 1 by parity.
    for (size_t i = 2; i < labels.size(); ++i) EXPECT_EQ(labels[i], labels[i % 2]);
    EXPECT_NE(labels[0], labels[1]);
    EXPECT_TRUE(log.contains("OfflineVBx", platform::LogType::info,
                             "Speaker count 1 outside bounds [2, 3]; re-clustering to 2"));

    // One cluster lies inside these limits, so the result must equal that of plain refine exactly.
    const auto inside = vbx.refineWithConstraints(rows, rows, single, SpeakerCountConstraints{1, 1, 1});
    const auto plain = vbx.refine(rows, single);
    EXPECT_FALSE(inside.wasAdjusted);
    EXPECT_EQ(inside.gamma, plain.gamma);
    EXPECT_EQ(inside.elbos, plain.elbos);
}

}  // namespace
