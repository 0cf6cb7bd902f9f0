#include "BrenvoAudio/ASR/Streaming/StreamingAsrManager.h"
#include "Platform/Audio/PCMBuffer.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "VocabularyTestSupport.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using testsupport::ctcIds;
using testsupport::TokenEvent;
using vocabularytests::vocabularyOf;

// Windows on whole encoder frames (1,280 samples): centre 40 frames, left context 25, right 10.
// The first window is frames [0, 50), the second [15, 90). Confirmation: 1 s of audio and 0.8.
const StreamingAsrConfig aligned(3.2, 1, 2.0, 0.8, 1.0, 0.8);
constexpr std::size_t kFrame = 1280;

platform::PCMBuffer buffer(const std::vector<float>& samples) {
    platform::PCMBuffer pcm(AudioConverter::defaultTargetFormat(), static_cast<uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), pcm.floatChannelData(0));
    pcm.setFrameLength(static_cast<uint32_t>(samples.size()));
    return pcm;
}

/// `frames` of audio with the recogniser's tokens and, for the CTC head, `ctc` spelled from the
/// given frames (the blank elsewhere).
std::vector<float> stream(std::size_t frames, const std::vector<TokenEvent>& events,
                          const std::vector<std::pair<int64_t, std::string>>& ctc) {
    std::vector<float> audio = testsupport::tokenAudio(frames * kFrame, events);
    testsupport::fillCtcBlank(audio, 0, static_cast<int64_t>(frames));
    for (const auto& [first, text] : ctc) testsupport::addCtcEvidence(audio, first, ctcIds(text));
    return audio;
}

class StreamingVocabularyBoostingTest : public ::testing::Test {
protected:
    std::string run(const std::vector<float>& audio, std::vector<StreamingTranscriptionUpdate>* seen = nullptr) {
        manager_.start(vocabularytests::parakeetModels(), AudioSource::system);
        auto updates = manager_.transcriptionUpdates();
        manager_.streamAudio(buffer(audio));
        const std::string text = manager_.finish();
        updates->finish();
        while (auto update = updates->next()) {
            if (seen) seen->push_back(*update);
        }
        return text;
    }
    vocabularytests::CtcHome home_;
    StreamingAsrManager manager_{aligned};
};

TEST_F(StreamingVocabularyBoostingTest, AConfirmedWindowIsRescored) {
    testsupport::LogRecorder log;
    manager_.configureVocabularyBoosting(vocabularyOf({"w12x"}), home_.load());
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info,
                             "Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
    std::vector<StreamingTranscriptionUpdate> updates;
    const auto audio = stream(50, {{.frame = 5, .token = 10}, {.frame = 20, .token = 12}}, {{20, "w12x"}});
    // The flush window after it decodes nothing new and is not confirmed: the rescored text stays
    // in the final text all the same.
    EXPECT_EQ(run(audio, &updates), "w10 w12x");
    ASSERT_FALSE(updates.empty());
    EXPECT_TRUE(updates[0].isConfirmed);
    EXPECT_EQ(updates[0].text, "w10 w12x");
    EXPECT_EQ(updates[0].tokenIds, (std::vector<int>{10, 12}));  // tokens stay as recognised
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info,
                             "Vocabulary rescoring applied 1 replacement(s) in streaming chunk"));
}

TEST_F(StreamingVocabularyBoostingTest, UnsupportedTermsAndUnconfirmedWindowsKeepTheirText) {
    manager_.configureVocabularyBoosting(vocabularyOf({"w12x", "w14x"}), home_.load());
    // Window one is confirmed but its audio supports only the recognised word; window two is
    // below the confirmation threshold, so its supported term is never applied; the flush after
    // it is unconfirmed too, and neither window's text is lost.
    const auto audio = stream(
        90, {{.frame = 5, .token = 10}, {.frame = 20, .token = 12}, {.frame = 55, .token = 14, .probability = 0.5f}},
        {{20, "w12"}, {55, "w14x"}});
    EXPECT_EQ(run(audio), "w10 w12 w14");
}

TEST_F(StreamingVocabularyBoostingTest, AFailedFirstConfigurationLeavesBoostingOff) {
    const CtcModels models = home_.load();
    std::filesystem::remove(home_.modelFolder() / "tokenizer_config.json");
    EXPECT_THROW(manager_.configureVocabularyBoosting(vocabularyOf({"w12x"}), models), CtcTokenizer::Error);
    const auto audio = stream(50, {{.frame = 5, .token = 10}, {.frame = 20, .token = 12}}, {{20, "w12x"}});
    EXPECT_EQ(run(audio), "w10 w12");  // the token text
}

TEST_F(StreamingVocabularyBoostingTest, AFailedReconfigurationKeepsTheEarlierOneWhole) {
    const CtcModels models = home_.load();
    manager_.configureVocabularyBoosting(vocabularyOf({"w12x"}), models);
    std::filesystem::remove(home_.modelFolder() / "tokenizer.json");
    EXPECT_THROW(manager_.configureVocabularyBoosting(vocabularyOf({"w10x"}), models), CtcTokenizer::Error);
    const auto audio = stream(50, {{.frame = 5, .token = 10}, {.frame = 20, .token = 12}}, {{5, "w10x"}, {20, "w12x"}});
    EXPECT_EQ(run(audio), "w10 w12x");
}

}  // namespace
}  // namespace brenvo
