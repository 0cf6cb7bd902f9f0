/*
 * Exercises how a speech model set is located, downloaded, loaded and validated, with a local fake
 * hub standing in for the registry. The fixture points the registry address at that hub and serves
 * small synthetic v2 and v3 repositories, so a test can tell a cached load from a fetch by looking
 * at the hub's request list. Tests that need files on disk start from a full local copy and then
 * spoil one part of it. Paths matter throughout: the given folder supplies the parent directory,
 * and the version supplies the name of the folder looked for inside it.
 */
#include "BrenvoAudio/ASR/AsrModels.h"
#include "BrenvoAudio/ASR/AsrModelsError.h"
#include "ParakeetFixture.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using testsupport::FakeModelHub;

// Members are destroyed in reverse order, so the environment object goes before the hub whose
// address it carries. Keep the hub declared first.
class AsrModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared model sets are built on first use here, before REGISTRY_URL is pointed at
        // this test's hub.
        hub.serveRepository(std::string(repository(AsrModelVersion::v3).remotePath()), testing::v3Models().folder);
        hub.serveRepository(std::string(repository(AsrModelVersion::v2).remotePath()),
                            testing::v2TimeMajorModels().folder);
        environment.set("REGISTRY_URL", hub.baseURL());
    }
    fs::path v3Folder() const { return tmp.path() / "Models" / "parakeet-tdt-0.6b-v3-coreml"; }
    // A complete local copy of the v3 set, without touching the hub.
    fs::path localCopy() const {
        // A recursive copy creates the target folder itself but not its missing parents, so the
        // parent has to be made first.
        fs::create_directories(v3Folder().parent_path());
        fs::copy(testing::v3Models().folder, v3Folder(), fs::copy_options::recursive);
        return v3Folder();
    }

    FakeModelHub hub;
    testsupport::ScopedEnvironment environment;
    testsupport::TemporaryDirectory tmp;
};

TEST_F(AsrModelsTest, DownloadFetchesTheSetAndLoadUsesTheNamedComputeUnits) {
    // The second argument is the force flag; with false, the fetch happens because the folder does
    // not exist yet.
    fs::path folder = AsrModels::download(v3Folder(), false, AsrModelVersion::v3);
    EXPECT_EQ(folder, v3Folder());
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3));
    EXPECT_GT(hub.requests().size(), 0u);
    // Loading must give the same compute units with and without CI in the environment. That
    // differs from optimizedConfiguration, which falls back to the CPU alone when CI is set.
    for (bool ci : {false, true}) {
        if (ci)
            environment.set("CI", "true");
        else
            environment.unset("CI");
        AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
        EXPECT_EQ(models.preprocessor.configuration().computeUnits, ComputeUnits::cpuOnly);
        for (const auto* model : {&models.encoder, &models.decoder, &models.joint}) {
            EXPECT_EQ(model->configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine) << ci;
        }
        EXPECT_EQ(models.configuration, AsrModels::defaultConfiguration());
        // The three escaped bytes are the UTF-8 form of U+2581, the mark SentencePiece puts at the
        // start of a word. The last hex escape ends before the w because w is not a hex digit.
        EXPECT_EQ(models.vocabulary.at(10), "\xE2\x96\x81w10");
        EXPECT_TRUE(models.usesSplitFrontend());
    }
}

TEST_F(AsrModelsTest, ACompleteFolderIsNotFetchedAgainUnlessForced) {
    fs::path folder = localCopy();
    EXPECT_EQ(AsrModels::download(folder, false, AsrModelVersion::v3), folder);
    EXPECT_TRUE(hub.requests().empty());
    // The extra file is a marker: it would survive a download that merely wrote over existing
    // files, so its absence shows that forcing empties the folder first.
    testsupport::writeFile(folder / "stale.txt", "x");
    AsrModels::download(folder, true, AsrModelVersion::v3);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3));
    EXPECT_GT(hub.requests().size(), 0u);
}

TEST_F(AsrModelsTest, FilesAreSoughtInTheVersionsFolderBesideTheGivenOne) {
    // The last path component is never created. Download returns it unchanged, yet the files land
    // in the v2 folder next to it, and load given the same path finds them there.
    fs::path custom = tmp.path() / "Models" / "custom";
    EXPECT_EQ(AsrModels::download(custom, false, AsrModelVersion::v2), custom);
    EXPECT_TRUE(AsrModels::modelsExist(tmp.path() / "Models" / "parakeet-tdt-0.6b-v2-coreml", AsrModelVersion::v2));
    EXPECT_FALSE(fs::exists(custom));
    AsrModels models = AsrModels::load(custom, std::nullopt, AsrModelVersion::v2);
    EXPECT_EQ(models.version, AsrModelVersion::v2);
    EXPECT_EQ(models.vocabulary.size(), 1023u);  // ids below 1024, without id 2
}

TEST_F(AsrModelsTest, VocabularyRules) {
    fs::path folder = localCopy();
    // Nothing is expected to answer at this address, so the loads below have to succeed from the
    // local folder alone.
    environment.set("REGISTRY_URL", "http://127.0.0.1:9");
    // Signed decimal keys within 64 bits; the rest is skipped.
    testsupport::writeFile(folder / "parakeet_vocab.json",
                           R"({"0": "a", "x": "b", "+2": "c", "-1": "d", "4294967296": "e",
                               "-9223372036854775808": "f", "9223372036854775808": "g", " 3": "h", "0x4": "i"})");
    auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
    // "+2" is read as 2, 4294967296 shows that keys go beyond 32 bits, and the lowest 64-bit value
    // is accepted. The value one above the 64-bit maximum, the key with a leading space, the hex
    // form and the plain letter are dropped without failing the load.
    EXPECT_EQ(models.vocabulary,
              (std::unordered_map<std::int64_t, std::string>{
                  {0, "a"}, {2, "c"}, {-1, "d"}, {4294967296, "e"}, {std::numeric_limits<std::int64_t>::min(), "f"}}));
    // Entries whose values are not strings are dropped too, which leaves an empty vocabulary
    // rather than an error. Text that is not JSON at all, tried next, does fail the load.
    testsupport::writeFile(folder / "parakeet_vocab.json", R"({"0": 1, "1": 2})");
    EXPECT_TRUE(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3).vocabulary.empty());
    testsupport::writeFile(folder / "parakeet_vocab.json", "{not json");
    try {
        AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_STREQ(error.what(), "Failed to load ASR models: Vocabulary parsing failed");
    }
}

TEST_F(AsrModelsTest, AMissingVocabularyIsNamed) {
    fs::path folder = localCopy();
    fs::remove(folder / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(folder));
    // Loading finds the repository incomplete and fetches it: serve one without the vocabulary.
    testsupport::TemporaryDirectory served;
    // The copy is taken after the vocabulary was removed, so the hub now offers the same gap. With
    // the complete repository still served, the load would repair the folder and no error would
    // appear.
    fs::copy(folder, served.path() / "repo", fs::copy_options::recursive);
    hub.serveRepository(std::string(repository(AsrModelVersion::v3).remotePath()), served.path() / "repo");
    try {
        AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        // The path in the message is the place where the file was looked for locally, not its
        // address on the hub.
        EXPECT_EQ(std::string(error.what()),
                  "ASR model 'parakeet_vocab.json' not found at: " + (folder / "parakeet_vocab.json").string());
    }
}

TEST_F(AsrModelsTest, VersionInferenceAndConfigurations) {
    fs::path root = tmp.path() / "Models";
    // The bundles hold one empty file each, which is enough here: modelsExist looks for presence
    // and does not try to load anything.
    testsupport::RepositoryLayout layout;
    layout.addFile("parakeet_vocab.json", "{}");
    for (const char* name :
         {"Preprocessor.mlmodelc/x", "Encoder.mlmodelc/x", "Decoder.mlmodelc/x", "JointDecision.mlmodelc/x"}) {
        layout.addFile(name, "");
    }
    layout.write(root / "parakeet-tdt-0.6b-v2-coreml");
    // No version is passed, so it is inferred from the folder name without regard to case. The
    // files are then found in the lower-case v2 folder beside the given path.
    EXPECT_TRUE(AsrModels::modelsExist(root / "PARAKEET-TDT-0.6B-V2-COREML"));
    EXPECT_FALSE(AsrModels::modelsExist(root / "elsewhere"));  // checks the v3 folder
    // The same query now succeeds although "elsewhere" still does not exist, because a name that
    // matches no version is treated as v3.
    layout.write(root / "parakeet-tdt-0.6b-v3-coreml");
    EXPECT_TRUE(AsrModels::modelsExist(root / "elsewhere"));

    // An empty value still counts as set: the presence of CI decides, not its text.
    environment.set("CI", "");
    EXPECT_EQ(AsrModels::optimizedConfiguration(ANEOptimizer::ModelType::encoder).computeUnits, ComputeUnits::cpuOnly);
    environment.unset("CI");
    auto configuration = AsrModels::optimizedConfiguration(ANEOptimizer::ModelType::joint, false);
    EXPECT_EQ(configuration.computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
}

TEST_F(AsrModelsTest, ValidationOfTheDefaultFolder) {
    // The default cache directory is derived from HOME, so redirecting it keeps the test away from
    // the user's real models.
    environment.set("HOME", tmp.path().string());
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
    fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    EXPECT_EQ(folder, tmp.path() / "Library" / "Application Support" / "BrenvoAudio" / "Models" /
                          "parakeet-tdt-0.6b-v3-coreml");
    fs::create_directories(folder.parent_path());
    fs::copy(testing::v3Models().folder, folder, fs::copy_options::recursive);
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v3));
    // The adjacent literals join into JointDecision.mlmodelc before the path operator applies. The
    // bundle is still present but can't be loaded, so this shows that isModelValid goes further
    // than the presence check in modelsExist.
    testsupport::writeFile(folder /
                               "Joint"
                               "Decision.mlmodelc" /
                               "model.pt",
                           "broken");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
}

}  // namespace
}  // namespace brenvo
