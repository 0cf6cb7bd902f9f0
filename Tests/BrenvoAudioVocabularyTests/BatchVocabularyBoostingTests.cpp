/*
 * Runs whole transcriptions through the manager to check that vocabulary boosting changes a word
 * only when the audio backs the term. Synthetic audio carries two independent signals: the tokens
 * the recogniser will output, and the CTC evidence the rescorer consults. Each test compares the
 * text before, during or after a configuration, including configurations that fail for lack of a
 * tokenizer file.
 */
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/AsrModels.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "VocabularyTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvo {
namespace {

using ::testing::ElementsAre;
using testsupport::ctcIds;

using vocabularytests::parakeetModels;
using vocabularytests::vocabularyOf;

/// Two seconds recognised as "w10 w12" (tokens at encoder frames 3 and 9); the CTC frames carry
/// `ctcText` from frame 9 on, the blank elsewhere.
std::vector<float> dictation(const std::string& ctcText) {
    // 32000 samples make 25 frames of 1280 samples, so the blank fill on the next line covers the
    // whole clip.
    std::vector<float> audio = testsupport::tokenAudio(32000, {{.frame = 3, .token = 10}, {.frame = 9, .token = 12}});
    testsupport::fillCtcBlank(audio, 0, 25);
    // The evidence starts at frame 9, where token 12 is recognised, so the CTC signal and the word
    // it may replace share the same place in time.
    testsupport::addCtcEvidence(audio, 9, ctcIds(ctcText));
    return audio;
}

class BatchVocabularyBoostingTest : public ::testing::Test {
protected:
    BatchVocabularyBoostingTest() { manager_.initialize(parakeetModels()); }
    // Declared before the manager, so the model folder is destroyed after it.
    vocabularytests::CtcHome home_;
    AsrManager manager_;
};

TEST_F(BatchVocabularyBoostingTest, ATermTheAudioSupportsReplacesTheWord) {
    const auto audio = dictation("w12x");
    // The unboosted result is the baseline: its text proves the recogniser alone says "w12", and
    // its timings are compared with the boosted ones later.
    const ASRResult plain = manager_.transcribe(audio, AudioSource::system);
    ASSERT_EQ(plain.text, "w10 w12");
    EXPECT_FALSE(plain.ctcAppliedTerms);

    testsupport::LogRecorder log;
    manager_.configureVocabularyBoosting(vocabularyOf({"w12x"}), home_.load());
    EXPECT_TRUE(log.contains("ASR", platform::LogType::info,
                             "Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
    const ASRResult boosted = manager_.transcribe(audio, AudioSource::system);
    EXPECT_EQ(boosted.text, "w10 w12x");
    EXPECT_THAT(boosted.ctcAppliedTerms.value_or(std::vector<std::string>{}), ElementsAre("w12x"));
    EXPECT_THAT(boosted.ctcDetectedTerms.value_or(std::vector<std::string>{}), ElementsAre("w12x"));
    EXPECT_EQ(boosted.tokenTimings, plain.tokenTimings);  // timings keep the recognised tokens
    EXPECT_TRUE(log.contains("ASR", platform::LogType::info, "Vocabulary rescoring applied 1 replacement(s)"));

    manager_.disableVocabularyBoosting();
    // The same audio gives the recognised text again, so disabling removes the rescorer and not
    // just the reporting of terms.
    EXPECT_EQ(manager_.transcribe(audio, AudioSource::system).text, "w10 w12");
}

TEST_F(BatchVocabularyBoostingTest, ATermTheAudioDoesNotSupportLeavesTheText) {
    manager_.configureVocabularyBoosting(vocabularyOf({"w12x", "Kavel"}), home_.load());
    // The CTC frames spell exactly what was recognised, so neither the near match "w12x" nor the
    // unrelated "Kavel" has support.
    const ASRResult result = manager_.transcribe(dictation("w12"), AudioSource::system);
    EXPECT_EQ(result.text, "w10 w12");
    // With no replacement the optional lists stay unset instead of holding empty vectors.
    EXPECT_FALSE(result.ctcAppliedTerms);
    EXPECT_FALSE(result.ctcDetectedTerms);
}

TEST_F(BatchVocabularyBoostingTest, ElevenTermsUseTheLargeVocabularySettings) {
    testsupport::LogRecorder log;
    std::vector<std::string> texts;
    // Produces "terma" to "termk", eleven distinct terms: one more than the threshold of 10, the
    // smallest count that selects the large settings.
    for (int i = 0; i < 11; ++i) texts.push_back("term" + std::string(1, static_cast<char>('a' + i)));
    manager_.configureVocabularyBoosting(vocabularyOf(texts), home_.load());
    EXPECT_TRUE(log.contains("ASR", platform::LogType::info,
                             "Vocabulary boosting configured with 11 terms (isLargeVocab: true)"));
}

TEST_F(BatchVocabularyBoostingTest, AMissingTokenizerFailsTheFirstConfiguration) {
    // Loaded while the tokenizer file still exists, so the failure below comes from configuring
    // and not from loading the models.
    const CtcModels models = home_.load();
    std::filesystem::remove(home_.modelFolder() / "tokenizer.json");
    try {
        manager_.configureVocabularyBoosting(vocabularyOf({"w12x"}), models);
        ADD_FAILURE() << "configured without a tokenizer";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
    }
    // A failed configuration must not break the manager: it still transcribes and returns the
    // plain text, although this audio supports the term.
    EXPECT_EQ(manager_.transcribe(dictation("w12x"), AudioSource::system).text, "w10 w12");
}

TEST_F(BatchVocabularyBoostingTest, AFailedReconfigurationLeavesNoRescorer) {
    const CtcModels models = home_.load();
    const auto audio = dictation("w12x");
    manager_.configureVocabularyBoosting(vocabularyOf({"w12x"}), models);
    // Shows that the first configuration really changes this text. Without that, the unchanged
    // text at the end would prove nothing about the old rescorer being dropped.
    ASSERT_EQ(manager_.transcribe(audio, AudioSource::system).text, "w10 w12x");
    std::filesystem::remove(home_.modelFolder() / "tokenizer.json");
    EXPECT_THROW(manager_.configureVocabularyBoosting(vocabularyOf({"w10x"}), models), CtcTokenizer::Error);
    // Nothing of the earlier configuration is left beside the new terms: the text stays as recognised.
    testsupport::LogRecorder log;
    EXPECT_EQ(manager_.transcribe(audio, AudioSource::system).text, "w10 w12");
    // The text would also stay the same if a rescorer ran and replaced nothing, so the log is
    // checked for the absence of any rescoring message.
    EXPECT_EQ(log.count("ASR", std::nullopt, "Vocabulary rescoring"), 0);
}

}  // namespace
}  // namespace brenvo
