#include "BrenvoAudio/ASR/Streaming/RnntDecoder.h"

#include "EouTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using platform::ml::ArrayDataType;
using platform::ml::Model;
using platform::ml::MultiArray;
using testing::EouScript;

struct Frame {
    int target = 0;  // tokens the stream has after this frame
    bool eou = false;
};

// Encoder output [1, 512, T] in the layout the scripted joint reads; optionally stored time-major.
MultiArray encoderOutput(const std::vector<Frame>& frames, bool timeMajorStorage = false) {
    const auto t = static_cast<std::int64_t>(frames.size());
    MultiArray array = timeMajorStorage ? MultiArray::aligned({1, 512, t}, ArrayDataType::float32, {512 * t, 1, 512})
                                        : MultiArray({1, 512, t}, ArrayDataType::float32);
    for (std::int64_t i = 0; i < t; ++i) {
        array.setValue({0, 0, i}, frames[static_cast<std::size_t>(i)].target);
        array.setValue({0, 1, i}, frames[static_cast<std::size_t>(i)].eou ? 1.0 : 0.0);
    }
    return array;
}

class RnntDecoderTest : public ::testing::Test {
protected:
    RnntDecoder makeDecoder(EouScript script = {}) {
        if (script.tokens.empty()) script.tokens = {10, 11, 12, 13, 14, 15};
        const auto folder =
            testing::writeEouModels(dir.path() / std::to_string(counter++), StreamingChunkSize::ms160, script);
        return RnntDecoder(Model::load(folder / "decoder.mlmodelc"), Model::load(folder / "joint_decision.mlmodelc"));
    }
    testsupport::TemporaryDirectory dir;
    int counter = 0;
};

TEST_F(RnntDecoderTest, StateCarriesAcrossCallsUntilReset) {
    RnntDecoder decoder = makeDecoder();
    EXPECT_EQ(decoder.lastToken(), 1026);
    const MultiArray encoded = encoderOutput({{1}, {2}, {2}});
    EXPECT_EQ(decoder.decodeWithEOU(encoded), (RnntDecoder::DecodeResult{{10, 11}, false}));
    EXPECT_EQ(decoder.lastToken(), 11);
    EXPECT_EQ(decoder.hState().floatValue(0), 2.0f);  // two emissions advanced the state
    EXPECT_EQ(decoder.cState().floatValue(0), 1.0f);

    // The same output again continues the stream: its tokens are already out.
    EXPECT_TRUE(decoder.decode(encoded).empty());
    EXPECT_EQ(decoder.decode(encoderOutput({{3}})), (std::vector<int>{12}));

    decoder.resetState();
    EXPECT_EQ(decoder.lastToken(), 1026);
    EXPECT_EQ(decoder.hState().floatValue(0), 0.0f);
    EXPECT_EQ(decoder.decode(encoded), (std::vector<int>{10, 11}));
    decoder.resetState();
    EXPECT_EQ(decoder.decode(encoded), (std::vector<int>{10, 11}));
}

TEST_F(RnntDecoderTest, AtMostTwoSymbolsPerFrame) {
    RnntDecoder decoder = makeDecoder();
    EXPECT_EQ(decoder.decode(encoderOutput({{5}}), 0, 0, 1), (std::vector<int>{10, 11}));
    decoder.resetState();
    // The backlog spills into the next frames, two at a time.
    EXPECT_EQ(decoder.decode(encoderOutput({{5}, {5}, {5}})), (std::vector<int>{10, 11, 12, 13, 14}));
}

TEST_F(RnntDecoderTest, EndOfUtteranceStopsTheChunk) {
    RnntDecoder decoder = makeDecoder();
    // On the first frame: nothing emitted, the later frames are not decoded, the state stays.
    EXPECT_EQ(decoder.decodeWithEOU(encoderOutput({{0, true}, {1}})), (RnntDecoder::DecodeResult{{}, true}));
    EXPECT_EQ(decoder.lastToken(), 1026);
    EXPECT_EQ(decoder.hState().floatValue(0), 0.0f);
    // After tokens: they are returned with the flag.
    EXPECT_EQ(decoder.decodeWithEOU(encoderOutput({{1}, {2, true}, {3}})), (RnntDecoder::DecodeResult{{10, 11}, true}));
    EXPECT_EQ(decoder.lastToken(), 11);
    // Blank frames leave the state alone and report no end.
    EXPECT_EQ(decoder.decodeWithEOU(encoderOutput({{2}, {2}})), (RnntDecoder::DecodeResult{{}, false}));
    EXPECT_EQ(decoder.lastToken(), 11);
}

TEST_F(RnntDecoderTest, FrameRangeFollowsSkipAndValidLength) {
    EouScript failing;
    failing.failOnceAtEmission = 0;  // any joint run on a frame with a token raises
    RnntDecoder decoder = makeDecoder(failing);
    const MultiArray encoded = encoderOutput({{1}, {2}});
    EXPECT_EQ(decoder.decodeWithEOU(encoded, 0, 2), (RnntDecoder::DecodeResult{}));  // no model runs
    EXPECT_EQ(decoder.decodeWithEOU(encoded, 0, 5, 1), (RnntDecoder::DecodeResult{}));
    EXPECT_EQ(decoder.decodeWithEOU(encoded, 0, 0, 0), (RnntDecoder::DecodeResult{}));

    RnntDecoder plain = makeDecoder();
    EXPECT_EQ(plain.decode(encoded, 0, 0, 10), (std::vector<int>{10, 11}));  // beyond T: all frames
    plain.resetState();
    EXPECT_EQ(plain.decode(encoded, 0, 1), (std::vector<int>{10, 11}));  // from frame 1, whose target is 2
    plain.resetState();
    EXPECT_EQ(plain.decode(encoderOutput({{1}, {2}, {3}}), 7, 0, 2), (std::vector<int>{10, 11}));
}

TEST_F(RnntDecoderTest, StridedEncoderOutputAndMultiStepPredictionOutput) {
    EouScript script;
    script.decoderSteps = 3;  // the count sits in the last of three steps
    RnntDecoder decoder = makeDecoder(script);
    const std::vector<Frame> frames = {{1}, {1}, {3}, {3, true}};
    const MultiArray strided = encoderOutput(frames, true);
    ASSERT_FALSE(strided.isContiguous());
    EXPECT_EQ(decoder.decodeWithEOU(strided), (RnntDecoder::DecodeResult{{10, 11, 12}, true}));
    decoder.resetState();
    EXPECT_EQ(decoder.decodeWithEOU(encoderOutput(frames)), (RnntDecoder::DecodeResult{{10, 11, 12}, true}));
}

TEST_F(RnntDecoderTest, AFailedPredictionKeepsWhatWasAlreadyEmitted) {
    EouScript script;
    script.failOnceAtEmission = 1;
    RnntDecoder decoder = makeDecoder(script);
    const RnntDecoder::State before = decoder.state();
    EXPECT_THROW(decoder.decode(encoderOutput({{2}})), std::exception);
    EXPECT_EQ(decoder.lastToken(), 10);  // the first token had advanced the state
    decoder.restoreState(before);
    EXPECT_EQ(decoder.lastToken(), 1026);
    EXPECT_EQ(decoder.decode(encoderOutput({{2}})), (std::vector<int>{10, 11}));

    EXPECT_THROW(decoder.decode(MultiArray({512, 2}, ArrayDataType::float32)), std::exception);
}

}  // namespace
}  // namespace brenvo
