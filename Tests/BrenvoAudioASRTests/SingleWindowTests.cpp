#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "ParakeetFixture.h"
#include "Platform/Core/CancellationError.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using testsupport::echoToken;
using testsupport::tokenAudio;
using testsupport::TokenEvent;

std::vector<int> windowTokenIds(const ASRResult& result) {
    std::vector<int> ids;
    for (const auto& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{})) {
        ids.push_back(static_cast<int>(timing.tokenId));
    }
    return ids;
}

std::vector<double> startTimes(const ASRResult& result) {
    std::vector<double> starts;
    for (const auto& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{}))
        starts.push_back(timing.startTime);
    return starts;
}

class SingleWindowTest : public ::testing::Test {
protected:
    void SetUp() override { manager.initialize(*testing::v3Models().models); }
    AsrManager manager;
};

TEST_F(SingleWindowTest, DecodesTheEncodedTokensWithTimingsAndConfidence) {
    auto audio = tokenAudio(48000, {{.frame = 3, .token = 10, .durationIndex = 1, .probability = 0.75f},
                                    {.frame = 9, .token = 11, .durationIndex = 2, .probability = 0.5f},
                                    {.frame = 20, .token = 12, .durationIndex = 1, .probability = 1.0f}});
    ASRResult result = manager.transcribe(audio, AudioSource::system);
    EXPECT_EQ(result.text, "w10p11 w12");
    EXPECT_DOUBLE_EQ(result.duration, 3.0);
    EXPECT_NEAR(result.confidence, 0.75f, 1e-4);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 3u);
    const auto& t = *result.tokenTimings;
    EXPECT_EQ(t[0].token, " w10");
    EXPECT_EQ(t[0].tokenId, 10);
    EXPECT_NEAR(t[0].startTime, 0.24, 1e-9);
    EXPECT_NEAR(t[0].endTime, 0.72, 1e-9);  // no durations: ends where the next token starts
    EXPECT_EQ(t[1].token, "p11");
    EXPECT_NEAR(t[1].confidence, 0.5f, 1e-4);
    EXPECT_NEAR(t[2].startTime, 1.6, 1e-9);
    EXPECT_NEAR(t[2].endTime, 1.68, 1e-9);
    EXPECT_FALSE(result.performanceMetrics || result.ctcDetectedTerms || result.ctcAppliedTerms);
}

TEST_F(SingleWindowTest, InputLengthThresholds) {
    struct Case {
        std::size_t samples;
        long frame;  // where the one token sits
        bool opensProgress;
    };
    const Case cases[] = {{16000, 11, false}, {240000, 180, false}, {240001, 180, true}};
    for (const auto& c : cases) {
        auto before = manager.transcriptionProgressStream();
        ASRResult result =
            manager.transcribe(tokenAudio(c.samples, {{.frame = c.frame, .token = 40}}), AudioSource::system);
        EXPECT_EQ(result.text, "w40") << c.samples;
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(c.samples) / 16000.0);
        EXPECT_EQ(before->isFinished(), c.opensProgress) << c.samples;  // a long input finishes the session
    }
    try {
        manager.transcribe(std::vector<float>(15999, 0.0f), AudioSource::system);
        FAIL() << "15,999 samples were accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::invalidAudioData);
        EXPECT_STREQ(error.what(), "Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
    }
}

TEST_F(SingleWindowTest, RealAudioFramesBoundTheDecoding) {
    // 16,000 samples round up to 13 frames; a token written beyond them in the padding is not read.
    // (A token on the last frame whose duration reaches the end is not emitted either.)
    auto padded = tokenAudio(240000, {{.frame = 11, .token = 50}, {.frame = 20, .token = 52}});
    TdtDecoderState state;
    auto inference = manager.executeMLInferenceWithTimings(padded, 16640, std::nullopt, state, 0, false, 0);
    EXPECT_EQ(inference.hypothesis.ySequence, (std::vector<int>{50}));
    EXPECT_EQ(inference.encoderSequenceLength, 14);  // ceil((16640 / 160 + 1) / 8)
    auto limited = manager.executeMLInferenceWithTimings(padded, std::nullopt, 10, state, 0, false, 0);
    EXPECT_TRUE(limited.hypothesis.ySequence.empty());
}

TEST_F(SingleWindowTest, VocabularyGapsAndEmptyPieces) {
    // Id 2 has no entry and id 1 an empty piece: neither adds text; only 2 gets a "token_2" timing.
    ASRResult result = manager.transcribe(
        tokenAudio(32000, {{.frame = 2, .token = 2}, {.frame = 5, .token = 1}, {.frame = 8, .token = 6}}),
        AudioSource::system);
    EXPECT_EQ(result.text, "w6");
    ASSERT_EQ(result.tokenTimings->size(), 3u);
    EXPECT_EQ((*result.tokenTimings)[0].token, "token_2");
    EXPECT_EQ((*result.tokenTimings)[1].token, "");
}

TEST_F(SingleWindowTest, BlankTextHasTheFloorConfidence) {
    ASRResult result = manager.transcribe(std::vector<float>(32000, 0.0f), AudioSource::system);
    EXPECT_EQ(result.text, "");
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_TRUE(result.tokenTimings->empty());
    auto low = manager.transcribe(
        tokenAudio(32000, {{.frame = 4, .token = 8, .durationIndex = 1, .probability = 0.0f}}), AudioSource::system);
    EXPECT_FLOAT_EQ(low.confidence, 0.1f);
}

TEST_F(SingleWindowTest, DurationZeroAdvancesOnTheSecondEmission) {
    // The joint keeps predicting the same token with duration 0: emitted twice at that frame, then on.
    ASRResult result =
        manager.transcribe(tokenAudio(32000, {{.frame = 4, .token = 8, .durationIndex = 0}}), AudioSource::system);
    EXPECT_EQ(windowTokenIds(result), (std::vector<int>{8, 8}));
    EXPECT_EQ(startTimes(result), (std::vector<double>{0.32, 0.32}));
}

TEST_F(SingleWindowTest, EveryBatchCallStartsFromAPrimedState) {
    // Without re-priming, the second call would start 25 frames in (carried time jump 0) and the
    // echo would repeat the first call's last token.
    auto first = tokenAudio(48000, {{.frame = 3, .token = 10}});
    auto second = tokenAudio(48000, {{.frame = 2, .token = echoToken}, {.frame = 5, .token = 20}});
    AsrManager fresh;
    fresh.initialize(*testing::v3Models().models);
    const ASRResult reference = fresh.transcribe(second, AudioSource::microphone);
    EXPECT_EQ(reference.text, "w20");

    manager.transcribe(first, AudioSource::system);
    EXPECT_EQ(manager.transcribe(second, AudioSource::microphone).text, reference.text);
    EXPECT_EQ(manager.transcribe(second, AudioSource::system).text, reference.text);
    for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
        const TdtDecoderState& state = manager.decoderState(source);
        EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    }
}

TEST_F(SingleWindowTest, PrimingTwiceEqualsPrimingOnce) {
    manager.resetDecoderState(AudioSource::microphone);
    const auto once = manager.decoderState(AudioSource::microphone).hiddenState.toFloatVector();
    manager.resetDecoderState(AudioSource::microphone);
    EXPECT_EQ(manager.decoderState(AudioSource::microphone).hiddenState.toFloatVector(), once);
    EXPECT_NEAR(once[0], 0.001f, 1e-7);  // one run on token 0 from zeros
    EXPECT_EQ(manager.decoderState(AudioSource::system).hiddenState.toFloatVector()[0], 0.0f);  // untouched
}

TEST_F(SingleWindowTest, AFailedCallLeavesNoContextForTheNext) {
    // Token 30 is decoded (the prediction network advances), then a duration index out of range fails.
    auto failing = tokenAudio(48000, {{.frame = 3, .token = 30}, {.frame = 10, .token = 32, .durationIndex = 7}});
    try {
        manager.transcribe(failing, AudioSource::system);
        FAIL() << "the bad duration index was accepted";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Duration bin index out of range: 7");
    }
    const TdtDecoderState& state = manager.decoderState(AudioSource::system);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    // The echo would repeat token 30 if the half-advanced state had been kept.
    ASRResult next = manager.transcribe(tokenAudio(48000, {{.frame = 2, .token = echoToken}, {.frame = 6, .token = 4}}),
                                        AudioSource::system);
    EXPECT_EQ(next.text, "w4");
}

TEST_F(SingleWindowTest, CancellationStopsBeforeDecoding) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(
        manager.transcribe(tokenAudio(32000, {{.frame = 2, .token = 4}}), AudioSource::system, stop.get_token()),
        platform::CancellationError);
    EXPECT_EQ(manager.transcribe(tokenAudio(32000, {{.frame = 2, .token = 4}}), AudioSource::system).text, "w4");
}

TEST_F(SingleWindowTest, CleanupMakesTheManagerUnavailableUntilInitialised) {
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    try {
        manager.transcribe(std::vector<float>(16000, 0.0f), AudioSource::system);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
        EXPECT_STREQ(error.what(), "AsrManager not initialized. Call initialize() first.");
    }
    manager.initialize(*testing::v3Models().models);
    EXPECT_EQ(manager.transcribe(tokenAudio(16000, {{.frame = 1, .token = 4}}), AudioSource::system).text, "w4");
    AsrManager never;
    EXPECT_THROW(never.resetDecoderState(), ASRError);
}

TEST_F(SingleWindowTest, FinalPassOfTheLastChunkEmitsATokenReachingPastTheEnd) {
    // A token at the last real frame whose duration runs past the end: only the last chunk's
    // final pass emits it.
    auto padded = tokenAudio(240000, {{.frame = 12, .token = 60, .durationIndex = 2}});
    TdtDecoderState state;
    auto notLast = manager.executeMLInferenceWithTimings(padded, 16640, std::nullopt, state, 0, false, 0);
    EXPECT_TRUE(notLast.hypothesis.ySequence.empty());
    EXPECT_EQ(state.timeJump, 1);  // the loop ended at frame 14 of 13
    TdtDecoderState last;
    auto inference = manager.executeMLInferenceWithTimings(padded, 16640, std::nullopt, last, 0, true, 100);
    // The pass cycles over the last frames for at most maxSymbolsPerStep evaluations; this joint
    // ignores its context, so it emits the token on every third one.
    EXPECT_EQ(inference.hypothesis.ySequence, (std::vector<int>{60, 60, 60}));
    EXPECT_EQ(inference.hypothesis.timestamps, (std::vector<int>{112, 112, 112}));  // frame 12 + offset 100
    EXPECT_FALSE(last.timeJump.has_value());
    EXPECT_FALSE(last.predictorOutput.has_value());
}

TEST_F(SingleWindowTest, TokenLimitPerWindowLeavesANegativeTimeJump) {
    ASRConfig config;
    config.tdtConfig.maxTokensPerChunk = 3;
    AsrManager limited(config);
    limited.initialize(*testing::v3Models().models);
    std::vector<TokenEvent> events;
    for (int i = 0; i < 6; ++i) events.push_back({.frame = 2 + 3 * i, .token = 100 + 2 * i});
    TdtDecoderState state;
    auto inference =
        limited.executeMLInferenceWithTimings(tokenAudio(240000, events), 32000, std::nullopt, state, 0, false, 0);
    EXPECT_EQ(inference.hypothesis.ySequence, (std::vector<int>{100, 102, 104}));
    ASSERT_TRUE(state.timeJump);
    EXPECT_LT(*state.timeJump, 0);
    EXPECT_EQ(state.lastToken, 104);
    // The hypothesis reports the state as it came in (nothing carried), not the written-back one.
    ASSERT_TRUE(inference.hypothesis.decState);
    EXPECT_FALSE(inference.hypothesis.decState->timeJump || inference.hypothesis.decState->lastToken);
}

TEST_F(SingleWindowTest, BoundaryTokensDropTheCachedPrediction) {
    TdtDecoderState state;
    manager.executeMLInferenceWithTimings(tokenAudio(240000, {{.frame = 2, .token = 7952}}), 32000, std::nullopt, state,
                                          0, false, 0);
    EXPECT_EQ(state.lastToken, 7952);
    EXPECT_FALSE(state.predictorOutput.has_value());
    state.timeJump.reset();  // start at frame 0: the decoder runs on 7952 again first
    manager.executeMLInferenceWithTimings(tokenAudio(240000, {{.frame = 2, .token = 7950}}), 32000, std::nullopt, state,
                                          0, false, 0);
    EXPECT_TRUE(state.predictorOutput.has_value());
}

TEST_F(SingleWindowTest, BuffersAreConvertedThenDecoded) {
    auto audio = tokenAudio(32000, {{.frame = 6, .token = 90}});
    platform::PCMBuffer buffer(*platform::AudioFormat::make(platform::CommonFormat::float32, 16000, 1, false), 32000);
    std::copy(audio.begin(), audio.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(32000);
    ASRResult result = manager.transcribe(buffer, AudioSource::microphone);
    EXPECT_EQ(result.text, "w90");
    EXPECT_DOUBLE_EQ(result.duration, 2.0);
}

TEST(SingleWindowLayoutTest, Version2ModelsWithTimeMajorOutputsDecodeTheSame) {
    AsrManager manager;
    manager.initialize(*testing::v2TimeMajorModels().models);
    // Blank is 1024 for version 2: id 1024 encoded in the audio reads as blank, 1022 is a token.
    ASRResult result = manager.transcribe(
        tokenAudio(48000, {{.frame = 3, .token = 1022}, {.frame = 6, .token = 1024}, {.frame = 9, .token = 10}}),
        AudioSource::system);
    EXPECT_EQ(result.text, "w1022 w10");
}

}  // namespace
}  // namespace brenvo
