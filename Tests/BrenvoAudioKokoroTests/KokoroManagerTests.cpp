// The public manager: voice resolution, initialisation, the three synthesis forms, files, cleanup.
#include "KokoroFixtures.h"

#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizer.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroTtsManager.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

namespace {

using brenvo::KokoroTtsManager;
using brenvo::TTSError;

// Drives the manager against a fake hub named by REGISTRY_URL, so a voice file written under the
// served directory becomes one the manager can fetch. The hub's request count shows whether a
// fetch took place, and the output directory shows what a file-writing call left behind. A manager
// must be initialised before it synthesises; cleanup returns it to the uninitialised state, and it
// may then be initialised again. Voice choice is checked first on a manager that never loads a
// model.
const std::string kokoroRepo = "BrenvoInference/kokoro-82m-coreml";
// Compared whole with what(), so the doubled "not" wording is part of the expectation.
const std::string notInitialized = "Model Kokoro model not initialized not found";

// Returns what() of a thrown standard exception and an empty string when the call returns
// normally, so a call that fails to throw cannot match an expected message.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(KokoroTtsManagerVoices, ResolutionAndNormalisation) {
    // A default voice of blanks alone counts as none given and becomes af_heart.
    KokoroTtsManager manager("  \n", 0);
    EXPECT_EQ(manager.defaultVoice(), "af_heart");
    // A voice given by name is trimmed and wins over the speaker id, so the 9 has no effect here.
    EXPECT_EQ(manager.resolveVoice(" \taf_bella\n", 9), "af_bella");
    // A missing, empty or blank name hands the choice to the speaker id; 0 is this manager's
    // default speaker, which yields the default voice and not entry 0 of the list.
    for (const std::optional<std::string>& blank :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{" \n"}})
        EXPECT_EQ(manager.resolveVoice(blank, 0), "af_heart");
    // Other ids index the 54 voices by magnitude modulo 54: 57 gives 3 (af_heart), -1 gives 1 just
    // as id 1 does, 54 wraps to 0 (af_alloy) and 53 is the last entry.
    const std::vector<std::pair<int64_t, std::string>> bySpeaker{
        {57, "af_heart"}, {-1, "af_aoede"}, {54, "af_alloy"}, {1, "af_aoede"}, {53, "zm_yunyang"}};
    for (const auto& [id, voice] : bySpeaker) EXPECT_EQ(manager.resolveVoice(std::nullopt, id), voice) << id;
    // The lowest int64_t has no positive counterpart in its own type, so its magnitude has to be
    // taken unsigned: 2^63 mod 54 is 26.
    const std::string lowest = manager.resolveVoice(std::nullopt, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(lowest, brenvo::TtsConstants::availableVoices()[(uint64_t{1} << 63) % 54]);  // |min| mod 54, no overflow
    EXPECT_EQ(KokoroTtsManager::normalizeVoice(""), "af_heart");
}

// Gives each test its own hub and directories. env is declared after hub and is therefore
// destroyed before it.
class KokoroTtsManagerTest : public ::testing::Test {
protected:
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment env;
    testsupport::TemporaryDirectory served;
    testsupport::TemporaryDirectory out;
    KokoroTtsManagerTest() {
        env.set("REGISTRY_URL", hub.baseURL());
        // The directory is still empty when it is registered; tests add voice files later and the
        // hub serves them, so the order of these two steps is free.
        hub.serveRepository(kokoroRepo, served.path());
    }
    // Counts the requests for one voice file, which tells a fetch from a reuse of the file on
    // disk.
    size_t voiceRequests(const std::string& voice) const {
        return hub.count(testsupport::FakeModelHub::filePath(kokoroRepo, "voices/" + voice + ".json"));
    }
};

TEST_F(KokoroTtsManagerTest, NotInitialisedKeepsAnExistingOutputFile) {
    KokoroTtsManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(messageOf([&] { manager.synthesize("hello"); }), notInitialized);
    // The file exists before the call, so a manager that opened its target before checking its
    // state would destroy the content.
    const auto file = testsupport::writeFile(out / "keep.wav", "precious");
    EXPECT_EQ(messageOf([&] { manager.synthesizeToFile("hello", file); }), notInitialized);
    EXPECT_EQ(testsupport::readFile(file), "precious");
    // One entry means keep.wav alone: the refused call left no temporary file next to it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(KokoroTtsManagerTest, InitialiseSynthesiseAndCleanUp) {
    testsupport::writeFile(served / "voices/mg_first.json", testsupport::flatVoiceJson(8, 0.25f));
    KokoroTtsManager manager("af_heart", 0);
    testsupport::LogRecorder log;
    // The voices named here are fetched during initialisation, before any synthesis asks for them.
    manager.initialize(std::unordered_set<std::string>{"mg_first"});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(log.contains("KokoroTtsManager", platform::LogType::defaultType,
                             "KokoroTtsManager initialized with provided models"));
    EXPECT_EQ(voiceRequests("mg_first"), 1u);
    EXPECT_TRUE(std::filesystem::exists(kokorotests::kokoroFolder() / "voices/mg_first.json"));

    // The three forms get the same arguments, so their audio can be compared byte for byte. The
    // brackets are stripped from the text and do not reach the word list.
    const auto detailed = manager.synthesizeDetailed("Hello (world)!", "mg_first", 1.0f, 0, std::nullopt, false);
    ASSERT_EQ(detailed.chunks.size(), 1u);
    EXPECT_EQ(detailed.chunks[0].words, (std::vector<std::string>{"Hello", "world"}));
    const auto wav = manager.synthesize("Hello (world)!", "mg_first", 1.0f, 0, std::nullopt, false);
    EXPECT_EQ(wav, detailed.audio);
    EXPECT_EQ(voiceRequests("mg_first"), 1u);  // ensured once per manager

    // The old content checks that the file is replaced and not appended to.
    const auto target = testsupport::writeFile(out / "speech.wav", "old");
    manager.synthesizeToFile("Hello (world)!", target, "mg_first", 1.0f, 0, std::nullopt, false);
    const std::string written = testsupport::readFile(target);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), wav);
    EXPECT_TRUE(
        log.contains("KokoroTtsManager", platform::LogType::defaultType, "Saved synthesized audio to: speech.wav"));
    // The log line carries the file name alone; the directory must not appear in it.
    EXPECT_FALSE(log.contains("KokoroTtsManager", platform::LogType::defaultType, out.path().string()));
    // The speech file is created as the process's file-creation mask says.
    for (const auto& [mask, mode] : {std::pair{0077u, 0600u}, std::pair{0022u, 0644u}, std::pair{0002u, 0664u}}) {
        // The mask belongs to the whole process, so it is put back before the expectation runs.
        // With 0666 as the starting mode, mask 0077 leaves 0600 and 0002 leaves 0664. The target
        // already exists in each round, and rewriting it in place would keep its old mode, so the
        // changing modes show that a new file takes its place.
        const mode_t previous = ::umask(mask);
        manager.synthesizeToFile("Hello (world)!", target, "mg_first", 1.0f, 0, std::nullopt, false);
        ::umask(previous);
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(target).permissions()), mode) << std::oct << mask;
    }

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(messageOf([&] { manager.synthesize("hello"); }), notInitialized);
    manager.initialize(std::unordered_set<std::string>{"mg_first"});
    EXPECT_FALSE(manager.synthesize("hello").empty());
}

TEST_F(KokoroTtsManagerTest, AFailedSynthesisLeavesTheTargetFile) {
    KokoroTtsManager manager;
    manager.initialize();
    const auto target = testsupport::writeFile(out / "kept.wav", "precious");
    // This text is empty once its brackets are stripped, so the call fails before there is audio
    // to write.
    EXPECT_THROW(manager.synthesizeToFile("  ( ) ", target), TTSError);
    EXPECT_THROW(manager.synthesizeToFile("hello", target, "mg_nowhere"), TTSError);  // the voice cannot be fetched
    EXPECT_EQ(testsupport::readFile(target), "precious");
    // A missing parent directory is not created, and the error is the file system's own, not a
    // TTSError.
    EXPECT_THROW(manager.synthesizeToFile("hello", out / "missing/speech.wav"), std::filesystem::filesystem_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(KokoroTtsManagerTest, DefaultVoiceChangesOnlyWhenItsFileArrives) {
    KokoroTtsManager manager("af_heart", 3);
    // The hub has no such file yet, so the change is refused as a whole: voice and speaker id both
    // keep their old values.
    EXPECT_THROW(manager.setDefaultVoice("mg_missing", 7), TTSError);
    EXPECT_EQ(manager.defaultVoice(), "af_heart");
    EXPECT_EQ(manager.defaultSpeakerId(), 3);
    testsupport::writeFile(served / "voices/mg_default.json", testsupport::flatVoiceJson(8, 0.1f));
    manager.setDefaultVoice(" mg_default ", 7);
    EXPECT_EQ(manager.defaultVoice(), "mg_default");
    // Id 7 is now the default speaker, so it maps to the new default voice and not to entry 7 of
    // the list.
    EXPECT_EQ(manager.resolveVoice(std::nullopt, 7), "mg_default");
    manager.setDefaultVoice("", 0);
    EXPECT_EQ(manager.defaultVoice(), "af_heart");
}

TEST_F(KokoroTtsManagerTest, InitialiseWithGivenModelsEnsuresTheDefaultVoice) {
    testsupport::writeFile(served / "voices/mg_given.json", testsupport::flatVoiceJson(8, 0.3f));
    auto cache = std::make_shared<brenvo::KokoroModelCache>();
    // Downloading the models requests no voice, so the single request counted below comes from
    // initialize.
    const brenvo::TtsModels models = brenvo::TtsModels::download();
    KokoroTtsManager manager("mg_given", 0, std::nullopt, cache);
    manager.initialize(models);
    EXPECT_EQ(voiceRequests("mg_given"), 1u);
    EXPECT_EQ(manager.modelCache(), cache);
    // A custom lexicon of the manager reaches the chunker; one bound around the call does not. Under CI
    // the coverage check only warns about the word, so the lexicon alone decides whether it is spoken.
    testsupport::ScopedEnvironment ci;
    ci.set("CI", "true");
    manager.setCustomLexicon(brenvo::TtsCustomLexicon::parse("zorp = h e l l o\n"));
    EXPECT_EQ(manager.synthesizeDetailed("zorp", std::nullopt, 1.0f, 0, std::nullopt, false).chunks.size(), 1u);
    manager.setCustomLexicon(std::nullopt);
    auto outer =
        std::make_shared<const brenvo::TtsCustomLexicon>(brenvo::TtsCustomLexicon::parse("zorp = h e l l o\n"));
    EXPECT_THROW(brenvo::KokoroSynthesizer::withCustomLexicon(outer, [&] { return manager.synthesize("zorp"); }),
                 TTSError);
}

}  // namespace
