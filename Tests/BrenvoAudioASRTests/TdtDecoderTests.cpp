#include "BrenvoAudio/ASR/ANEOptimizer.h"
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/TDT/EncoderFrameView.h"
#include "BrenvoAudio/ASR/TDT/TdtDecoderV3.h"
#include "BrenvoAudio/ASR/ZeroCopyFeatureProvider.h"
#include "ParakeetFixture.h"
#include "Platform/Core/DomainError.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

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
    MultiArray a = decoderStep(), b = decoderStep();
    TdtDecoderV3::populatePreparedDecoderProjection(channelMajor, a);
    TdtDecoderV3::populatePreparedDecoderProjection(timeMajor, b);
    EXPECT_EQ(a.toFloatVector(), channelMajor.toFloatVector());
    EXPECT_EQ(b.toFloatVector(), channelMajor.toFloatVector());
}

TEST(TdtDecoderTest, MalformedShapesAreNamed) {
    MultiArray step = decoderStep();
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
    EncoderFrameView view(timeMajor, 4);
    EXPECT_EQ(view.count, 4);
    EXPECT_EQ(view.timeAxis, 1);
    MultiArray step = ANEOptimizer::createANEAlignedArray({1, 1024, 1}, ArrayDataType::float32);
    view.copyFrame(3, step.data<float>(), step.strides()[1]);
    EXPECT_EQ(step.floatValue({0, 1023, 0}), 1023.0f);
    EXPECT_THROW(view.copyFrame(4, step.data<float>(), 1), ASRError);
    EXPECT_THROW(EncoderFrameView(MultiArray({1, 512, 4}, ArrayDataType::float32), 4), ASRError);
    EXPECT_THROW(EncoderFrameView(MultiArray({1, 1024, 4}, ArrayDataType::float32), 0), ASRError);
}

TEST(TdtDecoderTest, EarlyReturnsLeaveTheStateUntouched) {
    const auto& models = *testing::v3Models().models;
    TdtDecoderV3 decoder(ASRConfig::defaultConfig());
    MultiArray encoder({1, 1024, 30}, ArrayDataType::float32);
    TdtDecoderState state;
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
    EXPECT_EQ(ANEOptimizer::calculateOptimalStrides({3, 10}, ArrayDataType::float32),
              (std::vector<std::int64_t>{16, 1}));
    EXPECT_EQ(ANEOptimizer::calculateOptimalStrides({2, 1, 640}, ArrayDataType::float32),
              (std::vector<std::int64_t>{640, 640, 1}));
    EXPECT_EQ(ANEOptimizer::optimalComputeUnits(ANEOptimizer::ModelType::joint),
              platform::ml::ComputeUnits::cpuAndNeuralEngine);
    MultiArray source = ANEOptimizer::createANEAlignedArray({3, 256}, ArrayDataType::float32);
    for (int i = 0; i < 768; ++i) source.setValue(i, i);
    MultiArray row = ANEOptimizer::createZeroCopyView(source, {256}, 2 * 256);
    EXPECT_EQ(row.floatValue(0), 512.0f);
    EXPECT_EQ(row.dataPointer(), source.data<float>() + 512);
    try {
        ANEOptimizer::createZeroCopyView(source, {256}, 3 * 256);
        FAIL();
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), "ANEOptimizer");
        EXPECT_EQ(error.code(), -2);
        EXPECT_STREQ(error.what(), "View exceeds source array bounds");
    }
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
    auto chained = ZeroCopyFeatureProvider::chain(output, "encoder", "encoder_output");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::vector<std::string>{"encoder_output"}));
    EXPECT_TRUE(chained->featureValue("encoder_output")->multiArrayValue()->sharesStorageWith(encoded));
    EXPECT_FALSE(chained->featureValue("encoder").has_value());
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "x").has_value());
}

}  // namespace
}  // namespace brenvo
