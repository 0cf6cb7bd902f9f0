/*
 * Tests DownloadUtils::loadModels from hub to prediction, together with the functions that clear
 * caches. A fake hub serves tiny TorchScript models, loadModels downloads them if the local folder
 * is incomplete and then loads the names asked for, and the tests look at outputs, progress, log
 * lines and hub requests. Much of the file deals with the single retry: a failed load deletes the
 * models asked for, downloads again and loads once more, while a cancellation does neither. The
 * number of root listings shows how many download passes took place.
 */
#include "BrenvoAudio/DownloadUtils.h"

#include "HubFixture.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/FileError.h"
#include "Platform/ML/Model.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/ML/ModelBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using brenvo::DownloadPhase;
using brenvo::DownloadProgress;
using brenvo::DownloadUtils;
using brenvo::Repo;
using platform::ml::ArrayDataType;
using platform::ml::ComputeUnits;
using platform::ml::FeatureDescription;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::FakeModelHub;

// The order counts: models are loaded, and reported as compiling, in the order they are asked for.
const std::vector<std::string> parakeetModels{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                              "JointDecision.mlmodelc"};

// y = x + k: each model adds its own constant, so a mix-up of models shows in the output.
testsupport::TestModel adder(const std::string& name, int k) {
    // For k = 2 the script returns x + 2.0, so an input of 1 gives 3. The declared names "x" and
    // "y" must match those in the script and in run().
    return testsupport::TestModel{
        .name = name,
        .description = {.inputs = {FeatureDescription::multiArray("x", ArrayDataType::float32, {1, 2})},
                        .outputs = {FeatureDescription::multiArray("y", ArrayDataType::float32, {1, 2})}},
        .torchScript = "def forward(self, x: Tensor) -> Dict[str, Tensor]:\n    return {\"y\": x + " +
                       std::to_string(k) + ".0}\n"};
}

// Both input elements are set to x and the model adds one constant, so element 0 of the output
// stands for the whole result.
double run(const platform::ml::Model& model, float x) {
    platform::ml::MultiArray input({1, 2}, ArrayDataType::float32);
    input.fill(x);
    const platform::ml::DictionaryFeatureProvider in({{"x", platform::ml::FeatureValue(input)}});
    return brenvo::compatPrediction(model, in).multiArray("y")->value(0);
}

// Holds two repositories: parakeet, which has one set of models, and the diarizer, where two
// groups share a folder. Both are written to the same hubFolder(), so a test should serve one or
// the other.
class LoadModelsTests : public downloadtests::HubFixture {
protected:
    const Repo repo = Repo::parakeetV2;
    const std::string remote = Repo(Repo::parakeetV2).remotePath();
    fs::path hubFolder() const { return tmp / "hub"; }
    fs::path models() const { return tmp / "Models"; }
    fs::path local() const { return models() / "parakeet-tdt-0.6b-v2-coreml"; }

    void writeHubRepository() {
        testsupport::RepositoryLayout layout;
        layout.addModel(adder("Preprocessor", 1)).addModel(adder("Encoder", 2)).addModel(adder("Decoder", 3));
        // This model exists on the hub but belongs to no required set, so a download must leave it
        // alone.
        layout.addModel(adder("JointDecision", 4)).addModel(adder("Extra", 5), "unlisted");
        layout.addFile("parakeet_vocab.json", R"({"0":"a"})");
        layout.write(hubFolder());
        hub.serveRepository(remote, hubFolder());
    }

    // Calls loadModels with defaults that suit most tests. The handler made from `progress` keeps
    // a pointer to that log, so the log must outlive the call. Without one an empty handler is
    // passed, and the default stop token can never be stopped.
    DownloadUtils::ModelMap load(const std::vector<std::string>& names, downloadtests::ProgressLog* progress = nullptr,
                                 std::stop_token stop = {}) {
        return DownloadUtils::loadModels(repo, names, models(), ComputeUnits::cpuAndNeuralEngine, std::nullopt,
                                         progress != nullptr ? progress->handler() : brenvo::DownloadProgressHandler{},
                                         stop);
    }

    // A download pass lists the repository root once, so 0 means the cache was used, 1 means one
    // download and 2 means a first download plus the retry's.
    size_t rootListings() const { return hub.count(FakeModelHub::listingPath(remote)); }

    // The online and offline diarizers keep their model groups in one repository folder.
    const Repo diarizer = Repo::diarizer;
    // Initialised from `diarizer`, so it has to be declared after it: members are set up in the
    // order of their declaration.
    const std::string diarizerRemote = diarizer.remotePath();
    fs::path diarizerLocal() const { return models() / std::string(diarizer.folderName()); }

    // pyannote_segmentation and wespeaker_v2 form the online group, while Segmentation, FBank,
    // Embedding and PldaRho belong to the offline one. The constants differ, so a prediction tells
    // which model was really loaded.
    void serveDiarizerRepository() {
        testsupport::RepositoryLayout layout;
        layout.addModel(adder("pyannote_segmentation", 1)).addModel(adder("wespeaker_v2", 2));
        layout.addModel(adder("Segmentation", 3)).addModel(adder("FBank", 4)).addModel(adder("Embedding", 5));
        layout.addModel(adder("PldaRho", 6)).addFile("plda-parameters.json", "{}");
        layout.write(hubFolder());
        hub.serveRepository(diarizerRemote, hubFolder());
    }

    // The variant picks the set of models that must be present, "offline" for one group and none
    // for the other. The names say which models to load and may be fewer than that set, or lie
    // outside it.
    DownloadUtils::ModelMap loadDiarizerGroup(const std::vector<std::string>& names,
                                              const std::optional<std::string>& variant) {
        return DownloadUtils::loadModels(diarizer, names, models(), ComputeUnits::cpuOnly, variant);
    }
};

std::vector<DownloadProgress> compilingReports(const std::vector<DownloadProgress>& reports) {
    std::vector<DownloadProgress> result;
    for (const auto& report : reports) {
        if (report.phase.kind == DownloadPhase::Kind::compiling) result.push_back(report);
    }
    return result;
}

// Download progress fills the range up to 0.5. Compiling then starts model i of n at 0.5 + 0.5 * i
// / n, so four models are reported at 0.5, 0.625, 0.75 and 0.875, and a last report with an empty
// name marks 1.0.
TEST_F(LoadModelsTests, DownloadsThenLoadsEveryModelWithTheCallersComputeUnits) {
    writeHubRepository();
    downloadtests::ProgressLog progress;
    const auto loaded = load(parakeetModels, &progress);

    ASSERT_EQ(loaded.size(), 4u);
    // With an input of 1, Encoder adds 2 and JointDecision adds 4; swapped models would give other
    // sums.
    EXPECT_DOUBLE_EQ(run(loaded.at("Encoder.mlmodelc"), 1.0f), 3.0);
    EXPECT_DOUBLE_EQ(run(loaded.at("JointDecision.mlmodelc"), 1.0f), 5.0);
    EXPECT_EQ(loaded.at("Decoder.mlmodelc").configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(loaded.at("Decoder.mlmodelc").configuration().allowLowPrecisionAccumulationOnGPU);

    const auto reports = progress.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_THAT(compilingReports(reports),
                ElementsAre(DownloadProgress{0.5, DownloadPhase::compiling("Preprocessor.mlmodelc")},
                            DownloadProgress{0.625, DownloadPhase::compiling("Encoder.mlmodelc")},
                            DownloadProgress{0.75, DownloadPhase::compiling("Decoder.mlmodelc")},
                            DownloadProgress{0.875, DownloadPhase::compiling("JointDecision.mlmodelc")},
                            DownloadProgress{1.0, DownloadPhase::compiling("")}));
    for (const auto& report : reports) {
        if (report.phase.kind != DownloadPhase::Kind::compiling) {
            EXPECT_LE(report.fractionCompleted, 0.5);
        }
    }
    EXPECT_FALSE(fs::exists(local() / "unlisted"));
}

TEST_F(LoadModelsTests, ACompleteCacheLoadsWithoutTouchingTheHub) {
    writeHubRepository();
    // This first load only fills the cache; its requests are cleared so that the check below sees
    // those of the second load alone.
    load(parakeetModels);
    hub.clearRequests();

    testsupport::LogRecorder log;
    downloadtests::ProgressLog progress;
    const auto loaded = load({"Encoder.mlmodelc", "Decoder.mlmodelc"}, &progress);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_TRUE(hub.requests().empty());
    // Two models share the upper half, so the second one starts at 0.5 + 0.5 / 2 = 0.75.
    EXPECT_THAT(progress.reports(), ElementsAre(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)},
                                                DownloadProgress{0.5, DownloadPhase::compiling("Encoder.mlmodelc")},
                                                DownloadProgress{0.75, DownloadPhase::compiling("Decoder.mlmodelc")},
                                                DownloadProgress{1.0, DownloadPhase::compiling("")}));
    const auto messages = log.messages("DownloadUtils");
    EXPECT_THAT(messages, testing::Contains("Found parakeet-tdt-0.6b-v2-coreml locally, no download needed"));
    EXPECT_THAT(messages, testing::Contains(testing::StartsWith("Compiled model Encoder.mlmodelc in ")));
    EXPECT_THAT(
        messages,
        testing::Contains(testing::MatchesRegex("Compiled model Decoder\\.mlmodelc in [0-9]+\\.[0-9]{2} ms :: .+")));

    downloadtests::ProgressLog none;
    // An empty list of names is valid: nothing is loaded, and progress goes from 0.5 straight to
    // 1.0.
    EXPECT_TRUE(load({}, &none).empty());
    EXPECT_THAT(none.reports(), ElementsAre(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)},
                                            DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

// The Encoder folder still exists, so the first pass takes the cache as complete and fails only on
// loading. The retry then deletes the models asked for and downloads them again.
TEST_F(LoadModelsTests, ADamagedCacheIsDeletedAndFetchedAgainOnce) {
    writeHubRepository();
    load(parakeetModels);
    fs::remove(local() / "Encoder.mlmodelc" / "coremldata.bin");
    testsupport::writeFile(local() / "stale-leftover.json", "old");
    hub.clearRequests();

    testsupport::LogRecorder log;
    downloadtests::ProgressLog progress;
    testsupport::CapturedStream err(STDERR_FILENO);
    const auto loaded = load(parakeetModels, &progress);
    const std::string text = err.finish();

    EXPECT_EQ(loaded.size(), 4u);
    EXPECT_THAT(text, HasSubstr("[ERROR] [BrenvoAudio.DownloadUtils] Missing coremldata.bin in Encoder.mlmodelc\n"));
    EXPECT_THAT(text,
                HasSubstr("[WARN] [BrenvoAudio.DownloadUtils] First load failed: Missing coremldata.bin in model: "
                          "Encoder.mlmodelc\n"));
    EXPECT_THAT(log.messages("DownloadUtils"), testing::Contains("Deleting cache and re-downloading\u2026"));
    // The retry deletes by model name and not the whole repository folder, so other files survive.
    // For the same reason parakeet_vocab.json is not fetched again below.
    EXPECT_TRUE(fs::exists(local() / "stale-leftover.json"));  // not one of the models asked for
    EXPECT_EQ(rootListings(), 1u);
    EXPECT_EQ(hub.count(FakeModelHub::filePath(remote, "Encoder.mlmodelc/coremldata.bin")), 1u);
    EXPECT_EQ(hub.count(FakeModelHub::filePath(remote, "parakeet_vocab.json")), 0u);
    const auto reports = progress.reports();
    ASSERT_GE(reports.size(), 3u);
    // Traces the failed pass and the restart. Preprocessor is reported, Encoder fails before a
    // report of its own, and the retry begins at 0.0 with a new listing. Progress can therefore
    // fall once, from 0.5 to 0, when a retry happens.
    EXPECT_EQ(reports[0], (DownloadProgress{0.5, DownloadPhase::downloading(0, 0)}));
    EXPECT_EQ(reports[1], (DownloadProgress{0.5, DownloadPhase::compiling("Preprocessor.mlmodelc")}));
    EXPECT_EQ(reports[2], (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

// Guards models that share a folder with the failing ones. The names in the failing call decide
// what is deleted, not the variant: FBank is an offline model too, but it was not asked for and
// must stay.
TEST_F(LoadModelsTests, ARetryRemovesOnlyTheFailingGroupOfASharedFolder) {
    serveDiarizerRepository();
    const std::vector<std::string> online{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
    const std::vector<std::string> offline{"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"};
    const auto loadGroup = [&](const std::vector<std::string>& names, const std::optional<std::string>& variant) {
        return loadDiarizerGroup(names, variant);
    };
    loadGroup(online, std::nullopt);
    loadGroup(offline, "offline");
    loadGroup({"FBank.mlmodelc"}, "offline");
    fs::remove(diarizerLocal() / "Embedding.mlmodelc" / "coremldata.bin");
    hub.clearRequests();

    testsupport::CapturedStream err(STDERR_FILENO);
    const auto loaded = loadGroup(offline, "offline");
    err.finish();
    EXPECT_DOUBLE_EQ(run(loaded.at("Embedding.mlmodelc"), 1.0f), 6.0);
    // Only Embedding was damaged, yet the three models of the call are each fetched again, because
    // the retry removes them together.
    for (const std::string& name : offline) {
        EXPECT_EQ(hub.count(FakeModelHub::filePath(diarizerRemote, name + "/model.pt")), 1u) << name;
    }
    for (const char* name : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc", "FBank.mlmodelc"}) {
        EXPECT_EQ(hub.countWithPrefix(FakeModelHub::filePath(diarizerRemote, std::string(name) + "/")), 0u) << name;
    }
    EXPECT_EQ(hub.count(FakeModelHub::filePath(diarizerRemote, "plda-parameters.json")), 0u);

    hub.clearRequests();
    // The other group still loads from disk without a request, so its files were not touched.
    // wespeaker_v2 adds 2 to the input of 1.
    EXPECT_DOUBLE_EQ(run(loadGroup(online, std::nullopt).at("wespeaker_v2.mlmodelc"), 1.0f), 3.0);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LoadModelsTests, ARetryDownloadsARemovedNameOutsideTheRequiredSet) {
    // The online diarizer's embedding model, asked for with the offline variant: the offline
    // required set stays complete, so only the retry's own download can bring the model back.
    serveDiarizerRepository();
    loadDiarizerGroup({"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}, std::nullopt);
    loadDiarizerGroup({"Segmentation.mlmodelc", "Embedding.mlmodelc"}, "offline");
    // The file exists, so the check for a missing coremldata.bin passes and the failure comes
    // later, when the runtime reads the content.
    testsupport::writeFile(diarizerLocal() / "wespeaker_v2.mlmodelc" / "coremldata.bin", "not json");
    hub.clearRequests();

    testsupport::LogRecorder log;
    testsupport::CapturedStream err(STDERR_FILENO);
    const auto loaded = loadDiarizerGroup({"wespeaker_v2.mlmodelc"}, "offline");
    err.finish();
    EXPECT_DOUBLE_EQ(run(loaded.at("wespeaker_v2.mlmodelc"), 1.0f), 3.0);
    EXPECT_THAT(log.messages("DownloadUtils"), testing::Contains("Deleting cache and re-downloading\u2026"));
    // One request for each file of the removed model, and none for its neighbours, shows that the
    // retry fetched just what it had deleted.
    EXPECT_EQ(hub.count(FakeModelHub::filePath(diarizerRemote, "wespeaker_v2.mlmodelc/coremldata.bin")), 1u);
    EXPECT_EQ(hub.count(FakeModelHub::filePath(diarizerRemote, "wespeaker_v2.mlmodelc/model.pt")), 1u);
    EXPECT_EQ(hub.countWithPrefix(FakeModelHub::filePath(diarizerRemote, "pyannote_segmentation.mlmodelc/")), 0u);
    EXPECT_EQ(hub.countWithPrefix(FakeModelHub::filePath(diarizerRemote, "Segmentation.mlmodelc/")), 0u);
    EXPECT_TRUE(fs::exists(diarizerLocal() / "wespeaker_v2.mlmodelc" / "model.pt"));
}

// If the second attempt fails as well, its error reaches the caller as a platform::FileError and
// there is no third attempt. The first failure is still written to stderr.
TEST_F(LoadModelsTests, FaultsTheHubRepeatsAreThrownFromTheSecondAttempt) {
    struct Row {
        std::string name;
        std::function<void(const fs::path& hubFolder)> damage;
        std::vector<std::string> requested;
        std::string expected;
    };
    // The first row names a model that is on the hub but not required, so neither attempt brings
    // it. The last row names a file that is downloaded, but a model has to be a folder.
    const std::vector<Row> rows{
        {"not required, not listed",
         [](const fs::path&) {},
         {"Encoder.mlmodelc", "unlisted/Extra.mlmodelc"},
         "Model file not found: unlisted/Extra.mlmodelc"},
        {"missing coremldata.bin on the hub",
         [](const fs::path& folder) { fs::remove(folder / "Decoder.mlmodelc" / "coremldata.bin"); }, parakeetModels,
         "Missing coremldata.bin in model: Decoder.mlmodelc"},
        {"a file where a model folder belongs",
         [](const fs::path&) {},
         {"Encoder.mlmodelc", "parakeet_vocab.json"},
         "Model path is not a directory: parakeet_vocab.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both sides are rebuilt for each row. With an empty Models folder the first attempt has
        // to download, which together with the retry gives the two root listings expected below.
        fs::remove_all(hubFolder());
        fs::remove_all(models());
        writeHubRepository();
        // Must come after the repository is written, or writing it would restore what was removed.
        row.damage(hubFolder());
        hub.clearRequests();
        testsupport::CapturedStream err(STDERR_FILENO);
        try {
            load(row.requested);
            ADD_FAILURE() << "expected a failure";
        } catch (const platform::FileError& error) {
            EXPECT_STREQ(error.what(), row.expected.c_str());
        }
        const std::string text = err.finish();
        EXPECT_THAT(text, HasSubstr("First load failed: " + row.expected));
        EXPECT_EQ(rootListings(), 2u);
    }
}

// The broken file comes from the hub itself, so downloading again cannot help. The runtime's own
// error type is passed on unchanged after the second attempt.
TEST_F(LoadModelsTests, AModelTheRuntimeRefusesFailsAfterTheRetry) {
    writeHubRepository();
    testsupport::writeFile(hubFolder() / "Encoder.mlmodelc" / "coremldata.bin", "not json");
    testsupport::CapturedStream err(STDERR_FILENO);
    EXPECT_THROW(load(parakeetModels), platform::ml::ModelError);
    err.finish();
    EXPECT_EQ(rootListings(), 2u);
}

// Tries a stop at three moments: before the call, while a model loads and during a download. A
// cancellation must not be taken for a damaged cache, since that would delete good models and
// download them again.
TEST_F(LoadModelsTests, CancellationNeitherDeletesNorRetries) {
    writeHubRepository();
    load(parakeetModels);
    hub.clearRequests();
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(load(parakeetModels, nullptr, stopped.get_token()), platform::CancellationError);
    EXPECT_TRUE(fs::exists(local() / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(hub.requests().empty());

    // Cancelled while a model is loading from a good cache.
    std::stop_source duringLoad;
    downloadtests::ProgressLog ignored;
    const auto stopOnCompile = [&](const DownloadProgress& p) {
        if (p.phase.kind == DownloadPhase::Kind::compiling && p.phase.modelName == "Encoder.mlmodelc")
            duringLoad.request_stop();
    };
    testsupport::CapturedStream quiet(STDERR_FILENO);
    EXPECT_THROW(DownloadUtils::loadModels(repo, parakeetModels, models(), ComputeUnits::cpuOnly, std::nullopt,
                                           stopOnCompile, duringLoad.get_token()),
                 platform::CancellationError);
    // An empty stderr shows that the "First load failed" warning, which goes with a retry, was not
    // written.
    EXPECT_EQ(quiet.finish(), "");
    EXPECT_TRUE(fs::exists(local() / "Decoder.mlmodelc" / "model.pt"));
    EXPECT_TRUE(hub.requests().empty());

    // Cancelled in the middle of a download.
    fs::remove_all(models());
    // Large enough for the transfer to be interrupted while it runs. Decoder comes before Encoder
    // in the listing, so its files are already complete by then.
    testsupport::writeFile(hubFolder() / "Encoder.mlmodelc" / "big.bin", std::string(300000, 'b'));
    const std::string slow = FakeModelHub::filePath(remote, "Encoder.mlmodelc/big.bin");
    hub.stall(slow);
    std::stop_source duringDownload;
    // Earlier files send reports too, so the handler waits until the hub has seen the request for
    // big.bin.
    const auto stopOnBytes = [&](const DownloadProgress& p) {
        if (p.phase.kind == DownloadPhase::Kind::downloading && hub.count(slow) > 0) duringDownload.request_stop();
    };
    testsupport::CapturedStream silent(STDERR_FILENO);
    EXPECT_THROW(DownloadUtils::loadModels(repo, parakeetModels, models(), ComputeUnits::cpuOnly, std::nullopt,
                                           stopOnBytes, duringDownload.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(silent.finish(), "");
    // Requests were last cleared before the first cancelled call, and the first two parts made
    // none, so this one listing belongs to the interrupted download. A retry would have made it 2.
    EXPECT_EQ(rootListings(), 1u);
    EXPECT_TRUE(fs::exists(local() / "Decoder.mlmodelc" / "model.pt"));  // what arrived stays
}

// Clearing one repository leaves its neighbours alone, and clearing everything removes just the
// two Models folders under the home directory. Folders that do not exist are no error in either
// case.
TEST_F(LoadModelsTests, ClearingRemovesOnlyTheNamedCaches) {
    testsupport::writeFile(models() / "parakeet-tdt-0.6b-v2-coreml" / "a", "x");
    testsupport::writeFile(models() / "silero-vad-coreml" / "b", "x");
    DownloadUtils::clearModelCache(Repo::parakeetV2, models());
    DownloadUtils::clearModelCache(Repo::kokoro, models());  // nothing there: no error
    EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v2-coreml"));
    EXPECT_TRUE(fs::exists(models() / "silero-vad-coreml" / "b"));

    // Has to be set before clearAllModelCaches runs: the folders it deletes are found through
    // HOME, and without this the test would remove the real caches of whoever runs it.
    env.set("HOME", (tmp / "home").string());
    const fs::path support = tmp / "home" / "Library" / "Application Support" / "BrenvoAudio";
    testsupport::LogRecorder log;
    DownloadUtils::clearAllModelCaches();  // neither folder present yet
    testsupport::writeFile(support / "Models" / "x" / "m", "x");
    testsupport::writeFile(support / "Other" / "keep", "x");
    testsupport::writeFile(tmp / "home" / ".cache" / "brenvoaudio" / "Models" / "y", "x");
    testsupport::writeFile(tmp / "home" / ".cache" / "brenvoaudio" / "voices" / "keep", "x");
    DownloadUtils::clearAllModelCaches();
    EXPECT_FALSE(fs::exists(support / "Models"));
    EXPECT_TRUE(fs::exists(support / "Other" / "keep"));
    EXPECT_FALSE(fs::exists(tmp / "home" / ".cache" / "brenvoaudio" / "Models"));
    EXPECT_TRUE(fs::exists(tmp / "home" / ".cache" / "brenvoaudio" / "voices" / "keep"));
    // Two messages for two calls: the first one logs success as well, although there was nothing
    // to delete.
    EXPECT_THAT(log.messages("DownloadUtils"), ElementsAre("All model caches cleared", "All model caches cleared"));
}

}  // namespace
