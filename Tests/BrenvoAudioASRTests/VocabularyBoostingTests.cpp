/*
 * Transcribes a synthetic 32000-sample clip with vocabulary boosting off, on and off again, and
 * expects the text to stay the same. Each test points HOME at a fresh temporary directory before
 * it creates the manager, so the tokenizer file that configuration depends on exists only once the
 * test writes it. Whether a rescorer is in place is read from the log, not from the transcript.
 */
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/AsrModelsError.h"
#include "ParakeetFixture.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

TEST(VocabularyBoostingTest, HooksStayInertUntilConfiguredAndNeverFailACall) {
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    AsrManager manager;
    manager.initialize(*testing::v3Models().models);
    auto audio = testsupport::tokenAudio(32000, {{.frame = 3, .token = 10}});
    const ASRResult plain = manager.transcribe(audio, AudioSource::system);
    EXPECT_FALSE(plain.ctcDetectedTerms || plain.ctcAppliedTerms);

    CustomVocabularyContext vocabulary{{{"Kavel"}}, 0.5f};
    CtcModels ctc{{{0, "a"}, {1, "b"}}, CtcModelVariant::ctc110m};
    // No CTC tokenizer in the model folder: the error is passed on.
    EXPECT_THROW(manager.configureVocabularyBoosting(vocabulary, ctc), AsrModelsError);

    // An empty JSON object is enough for configuration to succeed, so what made the first attempt
    // throw was the missing file, not the vocabulary or the CTC models.
    testsupport::writeFile(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json", "{}");
    manager.configureVocabularyBoosting(vocabulary, ctc);
    ASRResult boosted = manager.transcribe(audio, AudioSource::system);
    EXPECT_EQ(boosted.text, plain.text);
    EXPECT_EQ(boosted.tokenTimings, plain.tokenTimings);
    manager.disableVocabularyBoosting();
    EXPECT_EQ(manager.transcribe(audio, AudioSource::system).text, plain.text);
}

TEST(VocabularyBoostingTest, AFailedReconfigurationLeavesNoRescorer) {
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    AsrManager manager;
    manager.initialize(*testing::v3Models().models);
    auto audio = testsupport::tokenAudio(32000, {{.frame = 3, .token = 10}});
    const auto tokenizer = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json";
    testsupport::writeFile(tokenizer, "{}");
    CtcModels ctc{{{0, "a"}, {1, "b"}}, CtcModelVariant::ctc110m};
    manager.configureVocabularyBoosting(CustomVocabularyContext{{{"Kavel"}}, 0.5f}, ctc);
    {
        // This positive count gives the zero at the end its meaning: without it, a changed message
        // text would let the last check pass as well.
        testsupport::LogRecorder log;
        manager.transcribe(audio, AudioSource::system);
        EXPECT_GT(log.count("ASR", std::nullopt, "Vocabulary rescoring"), 0);  // the rescorer ran
    }
    // Removing the file after a successful configuration makes the next one throw while a rescorer
    // is already installed.
    std::filesystem::remove(tokenizer);
    EXPECT_THROW(manager.configureVocabularyBoosting(CustomVocabularyContext{{{"Other"}}, 0.5f}, ctc), AsrModelsError);
    testsupport::LogRecorder log;
    manager.transcribe(audio, AudioSource::system);
    EXPECT_EQ(log.count("ASR", std::nullopt, "Vocabulary rescoring"), 0);  // nothing of the old one is left
}

}  // namespace
}  // namespace brenvo
