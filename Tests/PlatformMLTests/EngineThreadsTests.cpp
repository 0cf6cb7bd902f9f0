#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cblas.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "Platform/ML/EngineThreads.h"
#include "Platform/ML/Model.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ML/ComputeThreadObserver.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/PinnedToCores.h"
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

/// What the model's operators ran with while `teams` threads, each under a share of one, ran
/// predictions of their own copy of the model side by side (every team holds its share before
/// any starts).
testsupport::ComputeThreadFigures figuresOfTeams(int teams, const std::filesystem::path& model) {
    std::vector<Model> models;
    for (int i = 0; i < teams; ++i) models.push_back(Model::load(model));
    std::latch sharesHeld(teams);
    testsupport::ComputeThreadObserver observer;
    std::vector<std::thread> threads;
    for (int i = 0; i < teams; ++i) {
        threads.emplace_back([&, i] {
            ThreadShare share(1);
            sharesHeld.arrive_and_wait();
            MultiArray x({1, 4}, ArrayDataType::float32);
            for (int prediction = 0; prediction < 3; ++prediction)
                models[i].prediction(DictionaryFeatureProvider({{"x", FeatureValue(x)}}));
        });
    }
    for (auto& thread : threads) thread.join();
    return observer.stop();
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
        const testsupport::ComputeThreadFigures figures = figuresOfTeams(teams, model);
        EXPECT_EQ(figures.callingThreads, static_cast<std::size_t>(teams));  // the observer saw every team's work
        EXPECT_EQ(figures.mostIntraOpThreads, 1);
        EXPECT_EQ(figures.mostBlasThreads, 1);  // the engine's two without the shares
        EXPECT_LE(figures.mostDemand, teams);
    }
    EXPECT_EQ(openblas_get_num_threads(), 2);  // the engine count again once the shares end
    setEngineThreadCount(0);
}
