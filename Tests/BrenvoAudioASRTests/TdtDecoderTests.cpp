/*
 * Checks the decoder at two levels. Shape checks, frame views and array helpers are called
 * directly on hand-built arrays, while the decoder settings are tested by decoding whole windows
 * of synthetic audio with tokens placed at chosen frames. For those, a TdtConfig goes through an
 * ASRConfig into a new AsrManager, and the token ids and frames come back in a hypothesis. Overlap
 * removal and token timings are called on a manager without audio, and the last test puts a
 * generated encoder into a copy of the shared models. Error texts are compared in full, so
 * rewording a message breaks these tests.
 */
#include "BrenvoAudio/ASR/ANEOptimizer.h"
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/TDT/EncoderFrameView.h"
#include "BrenvoAudio/ASR/TDT/TdtDecoderV3.h"
#include "BrenvoAudio/ASR/ZeroCopyFeatureProvider.h"
#include "ParakeetFixture.h"
#include "Platform/Core/DomainError.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using platform::ml::MultiArray;
using testsupport::tokenAudio;
using testsupport::TokenEvent;

// One window of the synthetic models decoded with `tdt`: 2 s of real audio in a 15 s window.
TdtHypothesis decodeWindow(const TdtConfig& tdt, const std::vector<TokenEvent>& events, bool isLastChunk = false,
                           int realSamples = 32000) {
    // The settings enter through the constructor, so each call builds its own manager. The decoder
    // state is new as well, so decoding starts at frame 0 with no previous token, and the cases of
    // a table can't influence one another.
    ASRConfig config;
    config.tdtConfig = tdt;
    AsrManager manager(config);
    manager.initialize(*testing::v3Models().models);
    TdtDecoderState state;
    return manager
        .executeMLInferenceWithTimings(tokenAudio(240000, events), realSamples, std::nullopt, state, 0, isLastChunk, 0)
        .hypothesis;
}

// This is the destination shape that populatePreparedDecoderProjection accepts; a rank 2 array of
// the same 640 values is refused.
MultiArray decoderStep() {
    return ANEOptimizer::createANEAlignedArray({1, 640, 1}, ArrayDataType::float32);
}

TEST(TdtDecoderTest, BothDecoderOutputLayoutsGiveTheSameStep) {
    MultiArray channelMajor({1, 640, 1}, ArrayDataType::float32);
    MultiArray timeMajor({1, 1, 640}, ArrayDataType::float32);
    for (int i = 0; i < 640; ++i) {
        channelMajor.setValue(i, i * 0.5);
        timeMajor.setValue(i, i * 0.5);
    }
    // Both sources hold the same 640 values in the same flat order, so one expected vector serves
    // for both. The values all differ, which makes a misplaced element visible.
    MultiArray a = decoderStep(), b = decoderStep();
    TdtDecoderV3::populatePreparedDecoderProjection(channelMajor, a);
    TdtDecoderV3::populatePreparedDecoderProjection(timeMajor, b);
    EXPECT_EQ(a.toFloatVector(), channelMajor.toFloatVector());
    EXPECT_EQ(b.toFloatVector(), channelMajor.toFloatVector());
}

TEST(TdtDecoderTest, MalformedShapesAreNamed) {
    MultiArray step = decoderStep();
    // The cases fail on rank, batch, hidden size and time axis in turn. {1, 320, 2} also holds 640
    // elements, so a check of the element count alone would let it through.
    const std::pair<MultiArray, const char*> cases[] = {
        {MultiArray({640}, ArrayDataType::float32), "ASR processing failed: Invalid decoder projection rank: [640]"},
        {MultiArray({2, 640, 1}, ArrayDataType::float32),
         "ASR processing failed: Unsupported decoder batch dimension: 2"},
        {MultiArray({1, 320, 2}, ArrayDataType::float32),
         "ASR processing failed: Decoder projection hidden size mismatch: [1, 320, 2]"},
        {MultiArray({1, 640, 2}, ArrayDataType::float32),
         "ASR processing failed: Decoder projection time axis must be 1: [1, 640, 2]"},
    };
    for (const auto& [source, message] : cases) {
        try {
            TdtDecoderV3::populatePreparedDecoderProjection(source, step);
            FAIL() << message;
        } catch (const ASRError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
    // The source is valid here, so the error can come from the destination alone. Its shape is
    // printed as 1x640, unlike the bracketed form used for sources.
    MultiArray wrongDestination({1, 640}, ArrayDataType::float32);
    try {
        TdtDecoderV3::populatePreparedDecoderProjection(MultiArray({1, 640, 1}, ArrayDataType::float32),
                                                        wrongDestination);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Prepared decoder step shape mismatch: 1x640");
    }
}

TEST(TdtDecoderTest, DurationBinsAndFrameViews) {
    // The predicted index selects an entry of the bins. An index below zero or past the last entry
    // throws and is not clamped to the nearest bin.
    EXPECT_EQ(TdtDecoderV3::mapDurationBin(4, {0, 1, 2, 3, 4}), 4);
    EXPECT_THROW(TdtDecoderV3::mapDurationBin(-1, {0, 1}), ASRError);
    try {
        TdtDecoderV3::mapDurationBin(7, {0, 1, 2, 3, 4});
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Duration bin index out of range: 7");
    }
    MultiArray timeMajor({1, 5, 1024}, ArrayDataType::float32);
    for (int i = 0; i < 1024; ++i) timeMajor.setValue({0, 3, i}, i);
    // The array has five frames but the view is given a length of 4. Frame 3 is therefore the last
    // readable one, and frame 4 is refused below even though the array has storage for it.
    EncoderFrameView view(timeMajor, 4);
    EXPECT_EQ(view.count, 4);
    EXPECT_EQ(view.timeAxis, 1);
    MultiArray step = ANEOptimizer::createANEAlignedArray({1, 1024, 1}, ArrayDataType::float32);
    // The destination stride is read from the array because an aligned array need not be densely
    // packed; a wrong stride would put value 1023 somewhere other than channel 1023.
    view.copyFrame(3, step.data<float>(), step.strides()[1]);
    EXPECT_EQ(step.floatValue({0, 1023, 0}), 1023.0f);
    EXPECT_THROW(view.copyFrame(4, step.data<float>(), 1), ASRError);
    // In the first array neither axis has the 1024 channels of an encoder frame. The second has a
    // valid shape but a length of 0, and a view must have at least one frame.
    EXPECT_THROW(EncoderFrameView(MultiArray({1, 512, 4}, ArrayDataType::float32), 4), ASRError);
    EXPECT_THROW(EncoderFrameView(MultiArray({1, 1024, 4}, ArrayDataType::float32), 0), ASRError);
}

TEST(TdtDecoderTest, EarlyReturnsLeaveTheStateUntouched) {
    const auto& models = *testing::v3Models().models;
    TdtDecoderV3 decoder(ASRConfig::defaultConfig());
    MultiArray encoder({1, 1024, 30}, ArrayDataType::float32);
    TdtDecoderState state;
    // 0.25 and 40 are markers that a decoder run or a write-back would disturb. One state serves
    // all three lengths, so damage done by an early pass would also show in the later ones.
    state.hiddenState.fill(0.25);
    state.timeJump = 40;
    // Too short an encoder sequence, then a carried jump beyond the frames: nothing decoded.
    for (int length : {0, 1, 30}) {
        TdtHypothesis hypothesis =
            decoder.decodeWithTimings(encoder, length, 30, models.decoder, models.joint, state, 0, false, 0);
        EXPECT_TRUE(hypothesis.ySequence.empty());
        EXPECT_FALSE(hypothesis.lastToken.has_value());
        EXPECT_EQ(state.timeJump, 40);
        EXPECT_EQ(state.hiddenState.floatValue(0), 0.25f);
    }
}

TEST(ANEOptimizerTest, StridesViewsAndConversion) {
    // Strides count elements. A row of 10 floats is padded to 16, which is 64 bytes, while 640 is
    // already a multiple of 16 and needs no padding.
    EXPECT_EQ(ANEOptimizer::calculateOptimalStrides({3, 10}, ArrayDataType::float32),
              (std::vector<std::int64_t>{16, 1}));
    EXPECT_EQ(ANEOptimizer::calculateOptimalStrides({2, 1, 640}, ArrayDataType::float32),
              (std::vector<std::int64_t>{640, 640, 1}));
    EXPECT_EQ(ANEOptimizer::optimalComputeUnits(ANEOptimizer::ModelType::joint),
              platform::ml::ComputeUnits::cpuAndNeuralEngine);
    MultiArray source = ANEOptimizer::createANEAlignedArray({3, 256}, ArrayDataType::float32);
    for (int i = 0; i < 768; ++i) source.setValue(i, i);
    // The offset is a flat element count, so 2 * 256 is the start of row 2. Rows of 256 need no
    // padding, so element 512 of the storage is also value 512. The pointer comparison below
    // proves that the row is a view and not a copy.
    MultiArray row = ANEOptimizer::createZeroCopyView(source, {256}, 2 * 256);
    EXPECT_EQ(row.floatValue(0), 512.0f);
    EXPECT_EQ(row.dataPointer(), source.data<float>() + 512);
    try {
        // The source has 768 elements, so an offset of 3 * 256 puts even the first element of the
        // view out of bounds.
        ANEOptimizer::createZeroCopyView(source, {256}, 3 * 256);
        FAIL();
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), "ANEOptimizer");
        EXPECT_EQ(error.code(), -2);
        EXPECT_STREQ(error.what(), "View exceeds source array bounds");
    }
    // Float16 represents whole numbers up to 2048 exactly, so 512 + 3 can be compared without a
    // tolerance. Converting the result a second time is an error, not a no-op.
    MultiArray half = ANEOptimizer::convertToFloat16(row);
    EXPECT_EQ(half.dataType(), ArrayDataType::float16);
    EXPECT_EQ(half.floatValue(3), 515.0f);
    try {
        ANEOptimizer::convertToFloat16(half);
        FAIL();
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.code(), -3);
        EXPECT_STREQ(error.what(), "Input must be float32");
    }
}

TEST(ZeroCopyFeatureProviderTest, ChainsAnOutputWithoutCopying) {
    MultiArray encoded({1, 4}, ArrayDataType::float32);
    platform::ml::DictionaryFeatureProvider output({{"encoder", platform::ml::FeatureValue(encoded)}});
    // Chaining exposes the array under the new name alone, so the old name can't be looked up any
    // more. A missing output gives an empty optional and does not throw.
    auto chained = ZeroCopyFeatureProvider::chain(output, "encoder", "encoder_output");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::vector<std::string>{"encoder_output"}));
    EXPECT_TRUE(chained->featureValue("encoder_output")->multiArrayValue()->sharesStorageWith(encoded));
    EXPECT_FALSE(chained->featureValue("encoder").has_value());
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "x").has_value());
}

// The joint repeats token 8 with duration 0 at frame 4; token 30 sits at frame 5. A second emission
// at one frame advances by one frame; reaching maxSymbolsPerStep forces one frame further.
TEST(TdtDecoderSettingsTest, MaxSymbolsPerStepBoundsEmissionsAtOneFrame) {
    struct Case {
        int maxSymbolsPerStep;
        std::vector<int> tokens;
        std::vector<int> frames;
    };
    // With limit 10 the second 8 moves decoding from frame 4 to 5, where 30 is read. With limit 2
    // that same emission also reaches the limit, so decoding lands on frame 6. With limit 1 the
    // first 8 already forces the step to frame 5, so there is no repeat and 30 is kept. A limit of
    // 0 gives the same result as 1.
    const Case cases[] = {
        {10, {8, 8, 30}, {4, 4, 5}},
        {2, {8, 8}, {4, 4}},  // the forced advance steps over frame 5
        {1, {8, 30}, {4, 5}},
        {0, {8, 30}, {4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxSymbolsPerStep);
        TdtConfig tdt;
        tdt.maxSymbolsPerStep = c.maxSymbolsPerStep;
        const auto hypothesis =
            decodeWindow(tdt, {{.frame = 4, .token = 8, .durationIndex = 0}, {.frame = 5, .token = 30}});
        EXPECT_EQ(hypothesis.ySequence, c.tokens);
        EXPECT_EQ(hypothesis.timestamps, c.frames);
    }
}

// A token on the last real frame whose duration runs past the end is emitted only by the last
// chunk's final pass, which cycles over the last frames (here: blank, token, blank, …) for at most
// maxSymbolsPerStep evaluations and stops after consecutiveBlankLimit blanks in a row.
TEST(TdtDecoderSettingsTest, FinalPassFollowsTheSymbolAndBlankLimits) {
    struct Case {
        int maxSymbolsPerStep;
        int consecutiveBlankLimit;
        std::size_t emissions;
    };
    // The evaluations run blank, token, blank, blank, token and so on, so the token comes at
    // evaluations 2, 5 and 8: three times in 10 and twice in 5. Blank runs here are at most two
    // long, so a blank limit of 5 is not reached. A limit of 2 stops after evaluation 4 with one
    // token, a limit of 1 stops at the first blank, and 0 symbols allow no evaluation at all.
    const Case cases[] = {{10, 5, 3}, {5, 5, 2}, {10, 2, 1}, {10, 1, 0}, {0, 5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxSymbolsPerStep) + " / " + std::to_string(c.consecutiveBlankLimit));
        TdtConfig tdt;
        tdt.maxSymbolsPerStep = c.maxSymbolsPerStep;
        tdt.consecutiveBlankLimit = c.consecutiveBlankLimit;
        // 16,640 samples make 13 frames, so frame 12 is the last, and 12 + 2 = 14 lies past the
        // end. The main loop therefore emits nothing, and the repeats all carry frame 12.
        const auto hypothesis = decodeWindow(tdt, {{.frame = 12, .token = 60, .durationIndex = 2}}, true, 16640);
        EXPECT_EQ(hypothesis.ySequence, std::vector<int>(c.emissions, 60));
        EXPECT_EQ(hypothesis.timestamps, std::vector<int>(c.emissions, 12));
    }
}

// Predicted duration indices go through the configured bins, for tokens and for blanks (index 0).
TEST(TdtDecoderSettingsTest, DurationBinsSetTheFrameAdvance) {
    const std::vector<TokenEvent> events{{.frame = 3, .token = 20, .durationIndex = 1},
                                         {.frame = 5, .token = 22, .durationIndex = 1},
                                         {.frame = 6, .token = 24, .durationIndex = 1}};
    struct Case {
        std::vector<int> bins;
        std::vector<int> tokens;
    };
    // In the first case token 20 moves from frame 3 to 4, where a blank is read. Its bin is 0, yet
    // decoding still goes on to frame 5 and finds 22, so a blank advances by at least one frame.
    // The last case lands on 7 after token 22 and so misses 24 at frame 6.
    const Case cases[] = {
        {{0, 1, 2, 3, 4}, {20, 22, 24}},
        {{0, 3, 1}, {20, 24}},        // token 20 jumps from frame 3 to 6
        {{2, 1}, {24}},               // blanks advance two frames: 0, 2, 4, 6
        {{0, 2, 9, 9, 9}, {20, 22}},  // 20 lands on 5, 22 on 7
    };
    for (const auto& c : cases) {
        TdtConfig tdt;
        tdt.durationBins = c.bins;
        EXPECT_EQ(decodeWindow(tdt, events).ySequence, c.tokens) << ::testing::PrintToString(c.bins);
    }
    // A short list of bins is not an error in itself, as {2, 1} above decodes normally. The
    // exception comes when an index beyond the list is predicted.
    TdtConfig tooFew;
    tooFew.durationBins = {0, 1};
    try {
        decodeWindow(tooFew, {{.frame = 3, .token = 20, .durationIndex = 2}});
        FAIL() << "an index beyond the bins was accepted";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Duration bin index out of range: 2");
    }
}

// The shifted-overlap search at a seam looks at most boundarySearchFrames starts into the new window.
TEST(TdtDecoderSettingsTest, BoundarySearchFramesBoundTheShiftedOverlap) {
    struct Case {
        int boundarySearchFrames;
        std::vector<int> expected;
        int removed;
    };
    // The overlap 7, 8 starts at index 3 of the new window. A limit of 4 tries starts 0 to 3 and
    // finds it, removing the three tokens before it and the two matched ones, 5 in all. A limit of
    // 3 stops at start 2, and without a match the window is returned whole.
    const Case cases[] = {{20, {9}, 5}, {4, {9}, 5}, {3, {1, 2, 3, 7, 8, 9}, 0}, {0, {1, 2, 3, 7, 8, 9}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boundarySearchFrames);
        ASRConfig config;
        config.tdtConfig.boundarySearchFrames = c.boundarySearchFrames;
        // The manager is not initialised: overlap removal works on token ids and the
        // configuration, without any model.
        AsrManager manager(config);
        auto [deduplicated, removed] = manager.removeDuplicateTokenSequence({5, 6, 7, 8}, {1, 2, 3, 7, 8, 9}, 12);
        EXPECT_EQ(deduplicated, c.expected);
        EXPECT_EQ(removed, c.removed);
    }
}

// With durations a token ends after its own duration (at least one frame); without, where the
// next token starts. Items are sorted by frame, equal frames keeping their order.
TEST(TokenTimingTest, DurationsDecideWhereATokenEnds) {
    AsrManager manager;
    manager.initialize(*testing::v3Models().models);
    struct Case {
        std::string name;
        std::vector<int> ids, frames;
        std::vector<float> confidences;
        std::vector<int> durations;
        std::vector<std::pair<int, std::pair<double, double>>> expected;  // id, (start, end)
    };
    // A frame lasts 0.08 s. In the first case id 10 at frame 10 sorts behind 11 and 12. Id 11 has
    // duration 0 and would end at the next start, but that is also 0.24, so it gets the minimum of
    // one frame. In the second case the next start is later, and a duration of 0 does reach it.
    // With too few durations the tokens left over get no timing, whereas missing frames or
    // confidences empty the whole result.
    const std::vector<Case> cases{
        {"durations",
         {10, 11, 12},
         {10, 3, 3},
         {0.5f, 0.6f, 0.7f},
         {3, 0, 1},
         {{11, {0.24, 0.24 + 0.08}}, {12, {0.24, 0.32}}, {10, {0.8, 0.8 + 0.24}}}},
        {"a duration-0 token reaches the next start",
         {10, 11},
         {2, 9},
         {1, 1},
         {0, 2},
         {{10, {0.16, 0.72}}, {11, {0.72, 0.88}}}},
        {"one frame even far from the next token",
         {10, 11},
         {2, 9},
         {1, 1},
         {1, 1},
         {{10, {0.16, 0.24}}, {11, {0.72, 0.80}}}},
        {"no durations", {10, 11}, {2, 9}, {1, 1}, {}, {{10, {0.16, 0.72}}, {11, {0.72, 0.80}}}},
        {"fewer durations than tokens",
         {10, 11, 12},
         {2, 4, 6},
         {1, 1, 1},
         {2, 2},
         {{10, {0.16, 0.32}}, {11, {0.32, 0.48}}}},
        {"frames missing", {10, 11}, {2}, {1, 1}, {}, {}},
        {"confidences missing", {10, 11}, {2, 4}, {1}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto timings = manager.createTokenTimings(c.ids, c.frames, c.confidences, c.durations);
        // This has to be an ASSERT, because the loop below uses the same index for both lists.
        ASSERT_EQ(timings.size(), c.expected.size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_EQ(timings[i].tokenId, c.expected[i].first);
            EXPECT_NEAR(timings[i].startTime, c.expected[i].second.first, 1e-9);
            EXPECT_NEAR(timings[i].endTime, c.expected[i].second.second, 1e-9);
        }
    }
}

// An encoder whose interface differs from what the recogniser reads fails with a message naming it.
TEST(EncoderInterfaceTest, MismatchedEncodersAreReportedByName) {
    // INPUTS and OUTPUTS are placeholders filled in for each case. Adding 7 before dividing by 8
    // rounds up, so 105 mel frames give 112 / 8 = 14 encoder frames, and the reported length is
    // rounded the same way.
    static const char* const body = R"(
def forward(self, INPUTS) -> Dict[str, Tensor]:
    t = (mel.size(2) + 7) // 8
    length = torch.div(mel_length.long() + 7, 8, rounding_mode='floor').int()
    return {OUTPUTS}
)";
    struct Case {
        std::string name;
        std::vector<std::string> inputs;  // besides "mel" and "mel_length"
        std::string outputs;
        std::vector<FeatureDescription> outputDescriptions;
        std::string expected;  // empty: decodes
    };
    const auto encoded = FeatureDescription::multiArray("encoder", ArrayDataType::float32, {1, 1024, -1});
    const auto encodedLength = FeatureDescription::multiArray("encoder_length", ArrayDataType::int32, {1});
    // The first two encoders lack an output that the recogniser looks up by name. The third asks
    // for an input found neither among the preprocessor's outputs nor among its inputs, which
    // serve as the fallback. The last asks for audio_length, which the fallback supplies;
    // multiplying by 0.0 uses that input while leaving the encoded frames at zero.
    const std::vector<Case> cases{
        {"no encoder output",
         {},
         R"("enc": torch.zeros([1, 1024, t]), "encoder_length": length)",
         {FeatureDescription::multiArray("enc", ArrayDataType::float32, {1, 1024, -1}), encodedLength},
         "ASR processing failed: Invalid encoder output"},
        {"no length output",
         {},
         R"("encoder": torch.zeros([1, 1024, t]))",
         {encoded},
         "ASR processing failed: Invalid encoder output length"},
        {"an input nobody provides",
         {"features"},
         R"("encoder": torch.zeros([1, 1024, t]) + features.sum(), "encoder_length": length)",
         {encoded, encodedLength},
         "ASR processing failed: Missing required encoder input: features. Available inputs: mel, mel_length, "
         "fallback inputs: audio_length, audio_signal"},
        {"an input taken from the preprocessor's input",
         {"audio_length"},
         R"("encoder": torch.zeros([1, 1024, t]) + audio_length.sum() * 0.0, "encoder_length": length)",
         {encoded, encodedLength},
         ""},
    };
    testsupport::TemporaryDirectory tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string inputs = "mel: Tensor, mel_length: Tensor";
        testsupport::TestModel encoder;
        encoder.name = "Encoder";
        encoder.description.inputs = {FeatureDescription::multiArray("mel", ArrayDataType::float32, {1, 128, -1}),
                                      FeatureDescription::multiArray("mel_length", ArrayDataType::int32, {1})};
        for (const auto& name : c.inputs) {
            // An extra input goes into both the script's signature and the model description, in
            // the same order, so that the two agree.
            inputs += ", " + name + ": Tensor";
            encoder.description.inputs.push_back(FeatureDescription::multiArray(name, ArrayDataType::int32, {1}));
        }
        encoder.description.outputs = c.outputDescriptions;
        std::string source = body;
        // 6 and 7 are the lengths of the placeholder words. The braces around OUTPUTS stay in
        // place and form the returned dictionary.
        source.replace(source.find("INPUTS"), 6, inputs);
        source.replace(source.find("OUTPUTS"), 7, c.outputs);
        encoder.torchScript = source;
        // The encoder is replaced in a local copy, so the shared models used by other tests keep
        // theirs.
        AsrModels models = *testing::v3Models().models;
        models.encoder = platform::ml::Model::load(testsupport::writeCompiledModel(tmp / c.name, encoder));
        AsrManager manager;
        // Initialisation stands outside the try block because it accepts a mismatched encoder; the
        // mismatch is reported when a window is run.
        manager.initialize(models);
        TdtDecoderState state;
        const auto audio = tokenAudio(240000, {});
        if (c.expected.empty()) {
            EXPECT_NO_THROW(manager.executeMLInferenceWithTimings(audio, 32000, std::nullopt, state, 0, false, 0));
            continue;
        }
        try {
            manager.executeMLInferenceWithTimings(audio, 32000, std::nullopt, state, 0, false, 0);
            // Unlike FAIL, this does not leave the test, so the remaining encoders are still
            // tried.
            ADD_FAILURE() << "expected " << c.expected;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(std::string(error.what()), c.expected);
        }
    }
}

}  // namespace
}  // namespace brenvo
