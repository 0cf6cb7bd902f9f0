#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "Platform/ML/EngineThreads.h"
#include "Platform/ML/Model.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/PinnedToCores.h"
#include "TestSupport/RunningThreads.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace platform::ml;

TEST(EngineThreads, DefaultIsTwoOrTheOneCore) {
    // The cores counted are those the process may run on, not those the machine has.
    for (const int cores : {1, 2, 3}) {
        testsupport::PinnedToCores pinned(cores);
        EXPECT_EQ(usableCoreCount(), pinned.count()) << cores;
        EXPECT_EQ(defaultEngineThreadCount(), std::min(pinned.count(), 2)) << cores;
    }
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

namespace {

/// A model whose predictions are matrix products (OpenBLAS, not libtorch's own pool), each a few
/// hundredths of a second on one core. The matrix depends on the input, so that the TorchScript
/// optimiser cannot fold the products into a constant.
testsupport::TestModel matrixProducts() {
    using platform::ml::ArrayDataType;
    using platform::ml::FeatureDescription;
    return {.name = "MatrixProducts",
            .description = {.inputs = {FeatureDescription::multiArray("x", ArrayDataType::float32, {1, 4})},
                            .outputs = {FeatureDescription::multiArray("y", ArrayDataType::float32, {1, 4})}},
            .torchScript = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    a = torch.ones(1024, 1024) * 0.001 + 0.0 * x.sum()
    total = torch.zeros(1)
    for step in range(4):
        total = total + torch.mm(a, a)[0, 0]
    return {"y": x + 0.0 * total}
)"};
}

/// The running-thread samples while `teams` threads, each under a share of one, run predictions of
/// their own copy of the model for a second and a half.
std::vector<int> samplesOfTeams(int teams, const std::filesystem::path& model) {
    std::vector<Model> models;
    for (int i = 0; i < teams; ++i) models.push_back(Model::load(model));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    testsupport::RunningThreadSampler sampler;
    std::vector<std::thread> threads;
    for (int i = 0; i < teams; ++i) {
        threads.emplace_back([&, i] {
            ThreadShare share(1);
            MultiArray x({1, 4}, ArrayDataType::float32);
            while (std::chrono::steady_clock::now() < until)
                models[i].prediction(DictionaryFeatureProvider({{"x", FeatureValue(x)}}));
        });
    }
    for (auto& thread : threads) thread.join();
    return sampler.stop();
}

}  // namespace

// Two teams side by side, each with a share of the engine's two threads: the matrix products'
// threads must keep within the shares too, or they crowd each other off the cores.
TEST(EngineThreads, TeamsKeepToTheirSharesInMatrixProducts) {
    testsupport::PinnedToCores pinned(2);
    ASSERT_EQ(pinned.count(), 2) << "needs two cores";
    setEngineThreadCount(2);
    testsupport::TemporaryDirectory folder;
    const auto model = testsupport::writeCompiledModel(folder.path(), matrixProducts());
    for (const int teams : {1, 2}) {
        SCOPED_TRACE(std::to_string(teams) + " teams");
        const std::vector<int> samples = samplesOfTeams(teams, model);
        std::printf("[ running threads ] %d team(s) with a share of 1: %zu samples, above %d: %.1f %%\n", teams,
                    samples.size(), teams, testsupport::shareAbove(samples, teams) * 100);
        ASSERT_GE(samples.size(), 100u);
        EXPECT_GT(testsupport::shareAbove(samples, 0), 0.5);  // the sampling saw the work
        // A thread just woken is briefly runnable before it blocks, and on a busy machine the
        // sampler sees more of those moments: some samples may count one more. Without the share
        // bounding the matrix products, 82-91 % (one team) and 21-41 % (two) do.
        EXPECT_LE(testsupport::shareAbove(samples, teams), 0.10);
    }
    EXPECT_EQ(openblas_get_num_threads(), 2);  // the engine count again once the shares end
    setEngineThreadCount(0);
}
