/*
 * Drives the streaming end-of-utterance manager with small scripted models, where the script fixes
 * what each decoded chunk emits. Audio is buffered until a full chunk is there; decoding it then
 * consumes only one shift, so neighbouring chunks overlap. Tokens gather into partial texts, and
 * an unbroken run of candidate chunks lasting the debounce time confirms the end of the utterance.
 * finish() decodes what is left and returns the text, while reset() also returns the model caches
 * to zero. Models must be loaded before the first full chunk can be decoded.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingEouAsrManager.h"

#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "EouTestModels.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace brenvo {
namespace {

using testing::EouScript;
using testing::eouText;

// Makes a buffer in the converter's target format holding one constant value. The capacity equals
// the requested count, and the frame length is set once the samples are written. A count of zero
// gives an empty buffer, which the retry test uses to trigger decoding without adding audio.
platform::PCMBuffer pcm(std::size_t samples, float value = 0.1f) {
    platform::PCMBuffer buffer(AudioConverter::defaultTargetFormat(), static_cast<std::uint32_t>(samples));
    std::fill_n(buffer.floatChannelData(0), samples, value);
    buffer.setFrameLength(static_cast<std::uint32_t>(samples));
    return buffer;
}

// Tokens 100, 101, 102, … in order of emission.
std::vector<int> streamTokens(int count) {
    std::vector<int> tokens;
    for (int i = 0; i < count; ++i) tokens.push_back(100 + i);
    return tokens;
}

// Gives each test a directory for its models and collects the callback texts. The callbacks
// capture the fixture itself, so a manager must not outlive the test that made it.
class EouManagerTest : public ::testing::Test {
protected:
    /// A manager over freshly written models with the given script (tokens default to 100, 101, …).
    std::unique_ptr<StreamingEouAsrManager> make(StreamingChunkSize size, EouScript script, int debounceMs = 1280,
                                                 bool debug = false) {
        if (script.tokens.empty()) script.tokens = streamTokens(64);
        // The counter gives each manager its own model folder, so a test can make several without
        // one script overwriting another.
        const auto folder = testing::writeEouModels(dir.path() / std::to_string(counter++), size, script);
        auto manager =
            std::make_unique<StreamingEouAsrManager>(platform::ml::ModelConfiguration{}, size, debounceMs, debug);
        manager->loadModels(folder);
        // The callbacks are set after loading but before any audio, so the lists hold every text
        // from the first chunk on. A test that makes several managers has to clear them itself, as
        // they all append to the same lists.
        manager->setPartialCallback([this](const std::string& text) { partials.push_back(text); });
        manager->setEouCallback([this](const std::string& text) { eous.push_back(text); });
        return manager;
    }
    static EouScript oneTokenPerChunk(int chunks) {
        EouScript script;
        script.chunks.assign(static_cast<std::size_t>(chunks), testing::emitting(1));
        return script;
    }

    testsupport::TemporaryDirectory dir;
    int counter = 0;
    std::vector<std::string> partials;
    std::vector<std::string> eous;
};

TEST_F(EouManagerTest, ChunkArithmeticOfTheThreeSizes) {
    struct Case {
        StreamingChunkSize size;
        std::size_t first, firstLeft;  // feed, then samples left buffered after one chunk
        std::size_t second;            // a further feed that completes the second chunk exactly
    };
    // The samples left are the chunk minus the shift, and the second feed equals the shift. For
    // ms320 a chunk of 10080 leaves 4960 after a shift of 5120, and 4960 + 5120 makes the next
    // 10080.
    const Case cases[] = {{StreamingChunkSize::ms160, 2560, 1280, 1280},
                          {StreamingChunkSize::ms320, 10080, 4960, 5120},
                          {StreamingChunkSize::ms1600, 50928, 25328, 25600}};
    for (const auto& c : cases) {
        partials.clear();
        auto manager = make(c.size, oneTokenPerChunk(4));
        EXPECT_EQ(manager->process(pcm(c.first - 1)), "");  // one short of a chunk: nothing decoded
        EXPECT_EQ(manager->processedChunks(), 0);
        EXPECT_EQ(manager->process(pcm(1)), "");
        EXPECT_EQ(manager->processedChunks(), 1);
        EXPECT_EQ(manager->bufferedSampleCount(), c.firstLeft);
        // Stopping one sample short and then adding it pins the exact boundary of the second
        // chunk, as was done for the first.
        manager->process(pcm(c.second - 1));
        EXPECT_EQ(manager->processedChunks(), 1);
        manager->process(pcm(1));
        EXPECT_EQ(manager->processedChunks(), 2);
        EXPECT_EQ(manager->bufferedSampleCount(), c.firstLeft);
        EXPECT_EQ(partials, (std::vector<std::string>{eouText({100}), eouText({100, 101})}));
        // The overlap left in the buffer is decoded by finish() as one zero-extended chunk.
        EXPECT_EQ(manager->finish(), eouText({100, 101, 102}));
        EXPECT_EQ(manager->bufferedSampleCount(), 0u);
        // The first finish() handed out the text and emptied the buffer, so a second one has
        // nothing to decode and nothing to return.
        EXPECT_EQ(manager->finish(), "");
    }
    // 160 more samples after an ms320 chunk are still short of a chunk.
    auto manager = make(StreamingChunkSize::ms320, oneTokenPerChunk(2));
    manager->process(pcm(10080));
    manager->process(pcm(160));
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->bufferedSampleCount(), 5120u);
}

TEST_F(EouManagerTest, DebounceConfirmsAfterTheRequiredRunOfCandidates) {
    struct Case {
        StreamingChunkSize size;
        int candidatesToConfirm;
    };
    // The first candidate starts the timer at zero, so n candidates cover n - 1 shifts, which must
    // reach 1280 ms. At 16 samples per millisecond the shifts last 80, 320 and 1600 ms: 16 * 80 =
    // 1280 needs 17 candidates, 4 * 320 = 1280 needs 5, and a single 1600 is already enough with
    // 2.
    for (const auto& c : {Case{StreamingChunkSize::ms160, 17}, Case{StreamingChunkSize::ms320, 5},
                          Case{StreamingChunkSize::ms1600, 2}}) {
        eous.clear();
        EouScript script;
        script.chunks = {testing::emitting(2)};
        // Fills the script up to 40 chunks, one of speech and 39 candidates. The longest case uses
        // 1 + 17 + 3 = 21 of them.
        script.chunks.resize(40, testing::eouCandidate());
        auto manager = make(c.size, script);
        testsupport::LogRecorder log;
        manager->process(pcm(static_cast<std::size_t>(chunkSamples(c.size))));  // the speech chunk
        // Three candidates past the confirming one show that the flag stays set and that the
        // callback does not fire again.
        for (int candidate = 1; candidate <= c.candidatesToConfirm + 3; ++candidate) {
            manager->process(pcm(static_cast<std::size_t>(shiftSamples(c.size))));
            EXPECT_EQ(manager->eouDetected(), candidate >= c.candidatesToConfirm) << candidate;
        }
        // Once between resets, with the text so far; the token list is kept for finish().
        EXPECT_EQ(eous, (std::vector<std::string>{eouText({100, 101})}));
        // Chunks are numbered from zero and the speech chunk is number 0, so candidate n sits in
        // chunk n. For ms320 the message reads chunk 5 after 4 * 5120 / 16 = 1280 ms.
        EXPECT_TRUE(log.contains("StreamingEOU", platform::LogType::info,
                                 "EOU confirmed at chunk " + std::to_string(c.candidatesToConfirm) + " after " +
                                     std::to_string((c.candidatesToConfirm - 1) * shiftSamples(c.size) / 16) +
                                     "ms silence"));
        EXPECT_TRUE(log.contains("StreamingEOU", platform::LogType::debug,
                                 "EOU candidate at chunk 1, starting debounce timer"));
    }
}

TEST_F(EouManagerTest, RunsOfCandidatesRestartAndResetRearms) {
    EouScript script;
    script.chunks = {testing::eouCandidate(),
                     testing::blankChunk(),
                     testing::eouCandidate(),
                     // tokens and an end of utterance in one chunk: no candidate
                     {{1, false}, {0, true}},
                     testing::eouCandidate(),
                     testing::eouCandidate()};
    auto manager = make(StreamingChunkSize::ms1600, script);  // two candidates in a row confirm
    const auto chunk = static_cast<std::size_t>(chunkSamples(StreamingChunkSize::ms1600));
    const auto shift = static_cast<std::size_t>(shiftSamples(StreamingChunkSize::ms1600));
    manager->process(pcm(chunk));
    // Covers script chunks 1 to 4. The blank chunk breaks the run begun by chunk 0, and the chunk
    // with a token breaks the one begun by chunk 2. Chunk 4 therefore counts as a first candidate
    // again, and only chunk 5 confirms.
    for (int i = 0; i < 4; ++i) {
        manager->process(pcm(shift));
        EXPECT_FALSE(manager->eouDetected()) << i;
    }
    manager->process(pcm(shift));
    EXPECT_TRUE(manager->eouDetected());
    EXPECT_EQ(eous, (std::vector<std::string>{eouText({100})}));

    // After reset the script starts again (zero caches) and the callback can fire again.
    manager->reset();
    EXPECT_FALSE(manager->eouDetected());
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    // With no time to wait, the zero elapsed at the first candidate is already enough. That
    // candidate is script chunk 0, which emits no token, so the callback receives an empty text.
    manager->setEouDebounceMs(0);  // now the first candidate confirms
    manager->process(pcm(chunk));
    EXPECT_TRUE(manager->eouDetected());
    EXPECT_EQ(eous.size(), 2u);
    EXPECT_EQ(eous[1], "");
}

TEST_F(EouManagerTest, FinishDecodesEverythingBuffered) {
    // 100 samples: one zero-extended chunk.
    auto manager = make(StreamingChunkSize::ms160, oneTokenPerChunk(20));
    // appendAudio() only buffers; unlike process(), it decodes nothing even when enough samples
    // are there.
    manager->appendAudio(pcm(100));
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->finish(), eouText({100}));
    EXPECT_EQ(manager->finish(), "");
    // The caches carry on after finish: the next chunk continues the stream.
    manager->process(pcm(2560));
    // The 2560 samples give one whole chunk, token 101, and leave 1280 that finish() extends into
    // another, token 102. Token 100 is missing because the earlier finish() already returned it.
    EXPECT_EQ(manager->finish(), eouText({101, 102}));

    // Injected silence is decoded only by the next process() or finish(), and all of it:
    // 8,000 samples are five whole ms160 chunks and a zero-extended sixth.
    auto silent = make(StreamingChunkSize::ms160, oneTokenPerChunk(20));
    silent->injectSilence(0.5);
    EXPECT_EQ(silent->bufferedSampleCount(), 8000u);
    EXPECT_EQ(silent->processedChunks(), 0);
    // Five chunks advance by 5 * 1280 = 6400 samples and leave 1600 of the 8000, which make up the
    // sixth chunk.
    EXPECT_EQ(silent->finish(), eouText({100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(silent->processedChunks(), 6);

    // The 0.08 seconds are 1280 samples at 16 kHz, so 6400 are waiting. Four whole chunks consume
    // 5120, and the last 1280 become a zero-extended fifth, giving the five tokens 106 to 110.
    silent->appendAudio(pcm(5120));
    silent->injectSilence(0.08);
    EXPECT_EQ(silent->bufferedSampleCount(), 6400u);
    EXPECT_EQ(silent->finish(), eouText({106, 107, 108, 109, 110}));

    // The last value is finite, but its sample count would overflow any integer type, so a check
    // for NaN and infinity alone would miss it. A refused duration must leave the buffer as it
    // was.
    for (double bad : {-0.1, std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_THROW(silent->injectSilence(bad), std::invalid_argument) << bad;
    EXPECT_EQ(silent->bufferedSampleCount(), 0u);
}

TEST_F(EouManagerTest, AFailedChunkIsRetriedFromTheStateBeforeIt) {
    EouScript script;
    script.chunks = {testing::emitting(1), testing::emitting(2), testing::emitting(1)};
    // Emissions count from zero across chunks: chunk 0 makes emission 0, and chunk 1 makes 1 and
    // 2. The failure thus strikes after chunk 1 has already produced one token, which must not
    // survive into the partials or the text.
    script.failOnceAtEmission = 2;  // the second token of chunk 1
    auto manager = make(StreamingChunkSize::ms160, script);
    manager->process(pcm(2560));
    EXPECT_THROW(manager->process(pcm(1280)), std::exception);
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->bufferedSampleCount(), 2560u);  // the chunk's samples wait for the retry
    EXPECT_EQ(partials, (std::vector<std::string>{eouText({100})}));

    // The retry decodes chunk 1 again from its own caches and decoder state, not from the
    // context the failed attempt had already advanced.
    manager->process(pcm(0));
    // No new samples were needed, since the full chunk was still buffered. The failure happens
    // once, so this attempt goes through.
    EXPECT_EQ(manager->processedChunks(), 2);
    manager->process(pcm(1280));
    // Token 101 appears once although it was emitted in both attempts. The overlap decoded here is
    // a fourth chunk, beyond the three in the script, and adds no token.
    EXPECT_EQ(manager->finish(), eouText({100, 101, 102, 103}));
}

TEST_F(EouManagerTest, AThrowingCallbackDoesNotUndoTheChunk) {
    auto manager = make(StreamingChunkSize::ms160, oneTokenPerChunk(3));
    manager->setPartialCallback([](const std::string&) { throw std::runtime_error("listener gone"); });
    testsupport::LogRecorder log;
    // Enough for two chunks in one call. The second is still decoded although the callback threw
    // after the first.
    manager->process(pcm(2560 + 1280));
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_TRUE(log.contains("StreamingEOU", platform::LogType::error, "Partial callback failed: listener gone"));
    EXPECT_EQ(manager->finish(), eouText({100, 101, 102}));
}

TEST_F(EouManagerTest, DecodingBeforeModelsFailsAndKeepsTheSamples) {
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280);
    try {
        // 3000 samples exceed one ms160 chunk, so decoding is attempted and fails. With fewer than
        // 2560 the call would only buffer.
        manager.process(pcm(3000));
        ADD_FAILURE() << "decoded without models";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
    }
    EXPECT_EQ(manager.bufferedSampleCount(), 3000u);
    EXPECT_THROW(manager.finish(), ASRError);
    EXPECT_THROW(manager.loadModels(dir.path() / "nowhere"), std::exception);
}

TEST_F(EouManagerTest, AnEncoderWithoutOneCacheOutputKeepsThatCache) {
    EouScript script = oneTokenPerChunk(3);
    script.newCacheLastTime = false;
    auto manager = make(StreamingChunkSize::ms320, script);
    // One full chunk and two shifts, so three chunks run in a single call. The second and third
    // depend on the caches handed on from the chunk before, including the one this encoder does
    // not return.
    manager->process(pcm(10080 + 2 * 5120));
    EXPECT_EQ(manager->finish(), eouText({100, 101, 102}));
}

TEST_F(EouManagerTest, DebugFeaturesAreSavedForEveryDecodedChunk) {
    auto manager = make(StreamingChunkSize::ms160, oneTokenPerChunk(4), 1280, true);
    testsupport::LogRecorder log;
    manager->process(pcm(2560 + 1280));
    const auto file = dir.path() / "features.json";
    manager->saveDebugFeatures(file);
    std::ifstream in(file);
    const auto json = nlohmann::json::parse(in);
    // Each decoded chunk adds 128 * 17 = 2176 values, so two chunks give 4352. The 1280 samples
    // still buffered add nothing until they are decoded.
    EXPECT_EQ(json["count"], 2 * 128 * 17);
    EXPECT_EQ(json["mel_features"].size(), 2u * 128 * 17);
    EXPECT_TRUE(log.contains("StreamingEOU", platform::LogType::info,
                             "Dumped " + std::to_string(2 * 128 * 17) + " features to " + file.string()));
    // The parent folder does not exist, and saving reports that as an exception instead of
    // creating it.
    EXPECT_THROW(manager->saveDebugFeatures(dir.path() / "missing" / "features.json"), std::exception);
}

}  // namespace
}  // namespace brenvo
