/*
 * Drives the diarizer with synthesized speech through a generated model and checks when chunks are
 * produced, what they contain and what survives a reset, priming, failure or cleanup. Audio enters
 * in pieces or as a whole recording, and confirmed frames must show up alike in the frame counter,
 * the timeline and the streaming state. Several tests depend on exact sample counts: a mel frame
 * advances 160 samples, an output frame spans 8 mel frames or 1280 samples, and a chunk confirms 6
 * output frames. Runs that should be equivalent are compared by state and segments.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <tuple>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerDiarizer.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerError.h"
#include "SortformerTestModel.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/Diarization/SpokenConversation.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {

using brenvo::SortformerConfig;
using brenvo::SortformerDiarizer;
using brenvo::SortformerError;
using brenvo::SortformerModels;
using brenvo::SortformerTimeline;

// A small FIFO and cache, so a few seconds of speech overflow and compress the cache.
SortformerConfig smallMemory() {
    // Later tests expect the speaker cache to hold exactly 24 frames once enough speech has
    // passed, so a change to these values can break them.
    return SortformerConfig(6, 1, 7, 10, 24, 8, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

// The model is built from the configuration the diarizer will use, so their shapes agree. The
// directory disappears on return, after loading has finished, so callers get a model without its
// files.
SortformerModels modelsFor(const SortformerConfig& config) {
    testsupport::TemporaryDirectory dir;
    const auto path = testsupport::writeCompiledModel(dir.path(), testsupport::sortformerModel(config));
    return SortformerModels(config, platform::ml::Model::load(path), 0.0);
}

// Synthesized once and shared by the tests. Speaker 0 talks first and last with speaker 1 in
// between, an order the streaming test checks.
const std::vector<float>& speech() {
    static const std::vector<float> samples = testsupport::conversation({{0, "The meeting starts at nine tomorrow."},
                                                                         {1, "I will bring the slides and the notes."},
                                                                         {0, "Good, then we can finish early."}},
                                                                        0.6)
                                                  .samples;
    return samples;
}

// The count must not exceed the length of the speech, as the iterator range is not checked; the
// largest prefix used here is 64000 samples.
std::vector<float> prefix(std::size_t count) {
    std::vector<float> samples(speech().begin(), speech().begin() + static_cast<std::ptrdiff_t>(count));
    return samples;
}

using Span = std::tuple<int64_t, int64_t, int64_t>;
// Flattens the segments speaker by speaker, so comparing two results also compares their order.
std::vector<Span> spans(const SortformerTimeline& timeline) {
    std::vector<Span> result;
    for (const auto& list : timeline.segments())
        for (const auto& s : list) result.emplace_back(s.speakerIndex, s.startFrame, s.endFrame);
    return result;
}

// Only SortformerError is caught; another exception type escapes and fails the test by itself.
template <typename Call>
void expectNotInitialized(Call call) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.errorCase(), SortformerError::Case::notInitialized);
    }
}

TEST(SortformerDiarizerTest, WithoutModelsProcessingIsRefusedButAudioIsCollected) {
    SortformerDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    diarizer.addAudio(prefix(20000));
    // Frame t needs samples up to 160t + 200. Frame 123 ends at 19880 and fits into 20000, frame
    // 124 would need 20040, so 124 frames are ready.
    EXPECT_EQ(diarizer.bufferedFeatureFrames(), 124);
    expectNotInitialized([&] { diarizer.process(); });
    expectNotInitialized([&] { diarizer.processSamples(prefix(100)); });
    expectNotInitialized([&] { diarizer.primeWithAudio(prefix(100)); });
    expectNotInitialized([&] { diarizer.processComplete(prefix(100)); });
}

TEST(SortformerDiarizerTest, ChunksAreCutAtTheirSampleThresholds) {
    SortformerDiarizer diarizer;
    diarizer.initialize(modelsFor(diarizer.config()));
    const auto samples = prefix(40000);
    const std::span<const float> all(samples);

    // One sample short of the first chunk. The samples are kept although no feature frame is
    // counted yet, which is why a single further sample completes the chunk below.
    EXPECT_FALSE(diarizer.processSamples(all.first(16879)).has_value());
    EXPECT_EQ(diarizer.bufferedFeatureFrames(), 0);
    const auto first = diarizer.processSamples(all.subspan(16879, 1));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->startFrame, 0);
    EXPECT_EQ(first->frameCount, 6);  // 13 output frames minus 7 of right context
    EXPECT_EQ(first->tentativeFrameCount, 7);
    // Six confirmed frames with 4 speaker values each.
    EXPECT_EQ(first->speakerPredictions.size(), 24u);
    EXPECT_EQ(diarizer.bufferedFeatureFrames(), 65);
    EXPECT_EQ(diarizer.numFramesProcessed(), 6);
    EXPECT_EQ(diarizer.state().fifoLength, 6);

    // The next 47 mel frames, the last one with its whole analysis window.
    EXPECT_FALSE(diarizer.processSamples(all.subspan(16880, 7479)).has_value());
    // Sample 24360 is 151 × 160 + 200, the end of the window of mel frame 151. With the 105 frames
    // ready after the first chunk, the 47 new ones make 152.
    const auto second = diarizer.processSamples(all.subspan(24359, 1));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->startFrame, 6);
    EXPECT_EQ(second->frameCount, 6);
    EXPECT_EQ(diarizer.timeline().numFrames(), 12);
}

TEST(SortformerDiarizerTest, ResetKeepsTheFrameCounterAndPrimingClearsIt) {
    SortformerDiarizer diarizer(smallMemory());
    diarizer.initialize(modelsFor(diarizer.config()));
    // One call may complete several chunks: 24360 samples are enough for two, hence 12 frames.
    diarizer.processSamples(prefix(24360));
    ASSERT_EQ(diarizer.numFramesProcessed(), 12);

    diarizer.reset();
    EXPECT_EQ(diarizer.numFramesProcessed(), 12);
    EXPECT_EQ(diarizer.state().fifoLength, 0);
    EXPECT_EQ(diarizer.timeline().numFrames(), 0);
    const auto after = diarizer.processSamples(prefix(16880));
    ASSERT_TRUE(after.has_value());
    // The counter survived the reset, so the new chunk is numbered from 12 although the timeline
    // was emptied.
    EXPECT_EQ(after->startFrame, 12);

    // Priming keeps what it learned about the speakers, the cache and the FIFO, but drops the
    // frames, timeline and buffered features that came with it.
    diarizer.primeWithAudio(prefix(64000));
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_EQ(diarizer.timeline().numFrames(), 0);
    EXPECT_EQ(diarizer.bufferedFeatureFrames(), 0);
    const auto primed = diarizer.state();
    EXPECT_EQ(primed.spkcacheLength, 24);
    EXPECT_GT(primed.fifoLength, 0);
    // The next chunk starts a new stream: the first-chunk threshold again, without left context.
    const std::span<const float> all(speech());
    EXPECT_FALSE(diarizer.processSamples(all.first(16879)).has_value());
    const auto next = diarizer.processSamples(all.subspan(16879, 1));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->startFrame, 0);
    EXPECT_EQ(next->frameCount, 6);
}

TEST(SortformerDiarizerTest, StreamingAndWholeRecordingAgree) {
    const auto config = smallMemory();
    const auto models = modelsFor(config);
    const std::vector<float>& recording = speech();

    SortformerDiarizer whole(config);
    whole.initialize(models);
    const SortformerTimeline complete = whole.processComplete(recording);
    const int64_t recordingFrames = (static_cast<int64_t>(recording.size()) + 1279) / 1280;
    // Rounded up, so a partly filled last frame of 1280 samples still counts.
    EXPECT_EQ(complete.numFrames(), recordingFrames);
    EXPECT_EQ(whole.numFramesProcessed(), recordingFrames);

    // The same samples streamed in uneven pieces, followed by the silence the whole-recording run
    // pads with and the half window its last frame needs.
    const int64_t chunks = (recordingFrames + 5) / 6;
    std::vector<float> stream = recording;
    // Each chunk advances 48 mel frames and the last needs 56 more as right context. A recording
    // of 50 output frames takes 9 chunks, so the stream grows to (432 + 56) × 160 + 200 = 78280
    // samples.
    stream.resize(static_cast<std::size_t>((chunks * 48 + 56) * 160 + 200), 0.0f);
    SortformerDiarizer streaming(config);
    streaming.initialize(models);
    // Sizes range from less than one mel frame to more than a chunk, so piece boundaries fall at
    // many different places relative to the chunk boundaries.
    const std::size_t pieces[] = {37, 1000, 4000, 161, 16000, 2500};
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
        const std::size_t size = std::min(pieces[i % 6], stream.size() - at);
        streaming.processSamples(std::span<const float>(stream).subspan(at, size));
        at += size;
    }
    EXPECT_EQ(streaming.state(), whole.state());
    SortformerTimeline streamed = streaming.timeline();
    // Works on a copy, so finalizing does not touch the diarizer's own timeline.
    streamed.finalize();
    EXPECT_EQ(spans(streamed), spans(complete));
    // Streaming may hold extra frames from the padding, such as 54 for a recording of 50, so only
    // the common beginning is compared. The size check keeps std::equal from reading past the end.
    ASSERT_GE(streamed.framePredictions().size(), complete.framePredictions().size());
    EXPECT_TRUE(std::equal(complete.framePredictions().begin(), complete.framePredictions().end(),
                           streamed.framePredictions().begin()));

    // The low voice speaks first and last, the high voice in between; the speaker cache was
    // compressed along the way.
    ASSERT_FALSE(complete.segments()[0].empty());
    ASSERT_FALSE(complete.segments()[1].empty());
    EXPECT_LT(complete.segments()[0].front().startFrame, complete.segments()[1].front().startFrame);
    EXPECT_GT(complete.segments()[0].back().endFrame, complete.segments()[1].back().endFrame);
    EXPECT_EQ(whole.state().spkcacheLength, 24);
}

TEST(SortformerDiarizerTest, WholeRecordingCoversShortAndTrailingAudio) {
    SortformerDiarizer diarizer;
    diarizer.initialize(modelsFor(diarizer.config()));

    // Half a second: less than one chunk with its right context, still diarized.
    const auto shortTimeline = diarizer.processComplete(prefix(8000 + 4000));
    // 12000 / 1280 is 9.375, rounded up to 10 frames.
    EXPECT_EQ(shortTimeline.numFrames(), 10);
    EXPECT_EQ(diarizer.numFramesProcessed(), 10);

    const auto empty = diarizer.processComplete({});
    EXPECT_EQ(empty.numFrames(), 0);
    EXPECT_TRUE(spans(empty).empty());
    // The counter goes from 10 back to 0, so even an empty recording starts afresh.
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);

    std::vector<std::tuple<int64_t, int64_t, int64_t>> progress;
    const auto samples = prefix(40000);
    const auto timeline = diarizer.processComplete(
        samples, [&](int64_t done, int64_t total, int64_t chunks) { progress.emplace_back(done, total, chunks); });
    EXPECT_EQ(timeline.numFrames(), 32);  // ⌈40000 / 1280⌉
    // 32 frames in chunks of 6 need 6 reports. Six full chunks would span 46080 samples, so the
    // progress has to be capped at the real length of 40000.
    ASSERT_EQ(progress.size(), 6u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(std::get<2>(progress[i]), static_cast<int64_t>(i + 1));
        EXPECT_EQ(std::get<1>(progress[i]), 40000);
        EXPECT_LE(std::get<0>(progress[i]), 40000);
    }
    EXPECT_EQ(std::get<0>(progress.back()), 40000);
    EXPECT_EQ(diarizer.timeline().numFrames(), 32);
}

TEST(SortformerDiarizerTest, DebugModePrintsOneSummaryLine) {
    auto config = SortformerConfig::defaultConfig();
    config.debugMode = true;
    SortformerDiarizer diarizer(config);
    diarizer.initialize(modelsFor(config));
    // Capturing starts after initialization, so only output from processing is compared.
    testsupport::CapturedStream out(STDOUT_FILENO);
    diarizer.processComplete(prefix(12000));
    // 12000 samples give 10 frames: two chunks, of 6 and 4 frames, and 10 × 4 = 40 probabilities.
    EXPECT_EQ(out.finish(), "[DEBUG] Phase 2 complete: diarizerChunks=2, totalProbs=40, totalFrames=10\n");
}

TEST(SortformerDiarizerTest, AFailedChunkLeavesMemoryAndTimelineInStep) {
    const auto config = SortformerConfig::defaultConfig();
    const auto models = modelsFor(config);
    auto samples = prefix(64000);
    const auto poison = testsupport::poisonSamples(8000);
    // The poison follows 64000 samples of good speech, so several chunks succeed before one call
    // throws partway through.
    samples.insert(samples.end(), poison.begin(), poison.end());

    SortformerDiarizer diarizer(config);
    diarizer.initialize(models);
    EXPECT_THROW(diarizer.processSamples(samples), std::exception);
    const int64_t committed = diarizer.numFramesProcessed();
    EXPECT_GT(committed, 0);
    EXPECT_EQ(diarizer.timeline().numFrames(), committed);
    // The failed chunk is tried again, and fails again, without losing anything.
    EXPECT_THROW(diarizer.process(), std::exception);
    EXPECT_EQ(diarizer.numFramesProcessed(), committed);

    // The memory is exactly that of a stream that processed the committed frames.
    SortformerDiarizer reference(config);
    reference.initialize(models);
    const std::span<const float> clean(speech());
    // Each step adds 1280 samples while a chunk needs 7680 new ones, so a call completes at most
    // one chunk and the loop cannot run past the committed count. It relies on the speech being
    // long enough to get there.
    for (std::size_t at = 0; reference.numFramesProcessed() < committed; at += 1280)
        reference.processSamples(clean.subspan(at, 1280));
    EXPECT_EQ(reference.numFramesProcessed(), committed);
    EXPECT_EQ(diarizer.state(), reference.state());
    EXPECT_EQ(spans(diarizer.timeline()), spans(reference.timeline()));

    // A failed whole-recording run leaves an empty memory beside its empty timeline.
    EXPECT_THROW(diarizer.processComplete(samples), std::exception);
    // The state must equal a newly constructed one, so nothing from the chunks that succeeded
    // before the error remains.
    EXPECT_EQ(diarizer.state(), brenvo::SortformerStreamingState(config));
    EXPECT_EQ(diarizer.timeline().numFrames(), 0);
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
}

TEST(SortformerDiarizerTest, TimelineIsASnapshotAndCleanupDropsTheModels) {
    testsupport::TemporaryDirectory dir;
    const auto package = testsupport::writeModelPackage(dir.path(), testsupport::sortformerModel(SortformerConfig()));
    SortformerDiarizer diarizer;
    diarizer.initialize(package);
    ASSERT_TRUE(diarizer.isAvailable());
    diarizer.processSamples(prefix(16880));
    // Copied while the timeline holds one chunk. The second falls due at 24360 samples in total,
    // which the next call passes, so the live timeline grows while the copy stays at 6.
    const SortformerTimeline snapshot = diarizer.timeline();
    diarizer.processSamples(std::span<const float>(speech()).subspan(16880, 16000));
    EXPECT_EQ(snapshot.numFrames(), 6);
    EXPECT_GT(diarizer.timeline().numFrames(), 6);

    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    // Cleanup empties the streaming state along with the models, so processing is refused again,
    // as before initialization.
    EXPECT_TRUE(diarizer.state().meanSilenceEmbedding.empty());
    expectNotInitialized([&] { diarizer.process(); });
}

}  // namespace
