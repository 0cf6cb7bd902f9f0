// One chunk through a synthetic Kokoro model: input fitting, valid length, the 5 s tail guard,
// output types, missing outputs, buffer recycling and concurrent chunks.
#include "KokoroFixtures.h"

#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizer.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace {

using testsupport::SyntheticKokoro;
using Variant = brenvo::ModelNames::TTS::Variant;
namespace ks = brenvo::KokoroSynthesizer;

// Feeds single chunks to small synthetic models whose output the tests can compute themselves.
// Each run gets its own cache with one model registered up front, so nothing has to be looked up
// or downloaded.
class ChunkInference : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory dir;
    testsupport::TemporaryDirectory emptyBase;  // a cache that could never download anything

    /// Runs one chunk on `spec` registered as `variant`.
    std::pair<std::vector<float>, double> run(SyntheticKokoro spec, const std::vector<int32_t>& ids,
                                              Variant variant = Variant::fiveSecond,
                                              const std::vector<float>& ref = {0.5f, 0, 0, 0}) {
        // The model's reference input has to be as wide as the vector passed in, so the width is
        // taken from it.
        spec.refDim = static_cast<int64_t>(ref.size());
        auto cache = std::make_shared<brenvo::KokoroModelCache>(emptyBase.path());
        cache->registerPreloadedModels(brenvo::TtsModels({{variant, testsupport::loadKokoroModel(dir.path(), spec)}}));
        brenvo::TextChunk chunk{{"hello", "world"}, {"hello", "world"}, {}, 0.0f, 0, "hello world"};
        // The cache is current only while this callback runs, so the synthesis has to happen
        // inside it. spec.tokens is the length the ids are padded or cut to.
        return ks::withModelCache(cache, [&] { return ks::synthesizeChunk(chunk, ids, variant, spec.tokens, ref); });
    }
    // With nothing added per token, the model returns exactly "samples" values whatever ids go in,
    // so length checks do not depend on the input.
    static SyntheticKokoro fixedLength(int64_t samples, int64_t tokens = 16) {
        SyntheticKokoro spec;
        spec.tokens = tokens;
        spec.perToken = 0;
        spec.extra = samples;
        return spec;
    }
};

TEST_F(ChunkInference, PadsShortIdsAndMasksExactlyThem) {
    testsupport::LogRecorder log;
    const auto [samples, seconds] = run(fixedLength(16), {0, 5, 6, 0});
    std::vector<int32_t> fitted{0, 5, 6, 0};
    fitted.resize(16, 0);
    // The 4 is the number of unmasked ids. Twelve zeros are added to reach 16, and the mask covers
    // only the four that were given, including their own zeros at both ends.
    EXPECT_EQ(samples, testsupport::expectedKokoroAudio(fitted, 4, 0.5f, 16));
    EXPECT_GE(seconds, 0.0);
    EXPECT_TRUE(
        log.contains("KokoroSynthesizer", platform::LogType::debug,
                     "input_ids length (4) below targetTokens=16 for chunk 'hello world' — padding with zeros"));
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::info, "Audio range: [0.5000, 6.7500]"));
}

TEST_F(ChunkInference, TruncatesLongIdsWithAFullMask) {
    testsupport::LogRecorder log;
    std::vector<int32_t> ids(20);
    for (int i = 0; i < 20; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
    const auto [samples, seconds] = run(fixedLength(16), ids);
    // Of the ids 1 to 20 the first 16 are kept, and all of them count in the mask.
    EXPECT_EQ(samples,
              testsupport::expectedKokoroAudio(std::vector<int32_t>(ids.begin(), ids.begin() + 16), 16, 0.5f, 16));
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::error,
                             "input_ids length (20) exceeds targetTokens=16 — truncating"));
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::debug,
                             "input_ids length (20) exceeds targetTokens=16 for chunk 'hello world' — truncating"));
    EXPECT_FALSE(log.contains("KokoroSynthesizer", platform::LogType::error, "hello world"));  // no user text on stderr
}

// On the five-second variant a length above 2400 and below 108000 loses its last 2400 samples:
// 107999 gives 105599, while 2400 and 108000 stay whole. The fifteen-second variant is never
// trimmed. The model's reported length is applied first, limited to the array's size, so 3000
// samples with 2401 reported leave 1. A reported 0 means the whole array.
TEST_F(ChunkInference, ValidLengthAndTheShortVariantTailGuard) {
    struct Case {
        int64_t samples;
        int64_t reported;
        Variant variant;
        std::size_t expected;
    };
    const std::vector<Case> cases{{2400, 0, Variant::fiveSecond, 2400},
                                  {2401, 0, Variant::fiveSecond, 1},
                                  {107999, 0, Variant::fiveSecond, 105599},
                                  {108000, 0, Variant::fiveSecond, 108000},
                                  {50000, 0, Variant::fifteenSecond, 50000},
                                  {3000, 5000, Variant::fifteenSecond, 3000},  // a length above the array: all of it
                                  {3000, 1200, Variant::fifteenSecond, 1200},
                                  {3000, 2401, Variant::fiveSecond, 1}};
    for (const Case& c : cases) {
        SyntheticKokoro spec = fixedLength(c.samples);
        spec.reported = c.reported;
        EXPECT_EQ(run(spec, {0, 3, 0}, c.variant).first.size(), c.expected) << c.samples << " / " << c.reported;
    }
    // With no length output at all the whole array is used; 700 is also too short for the trimming
    // to apply.
    SyntheticKokoro noLength = fixedLength(700);
    noLength.withLength = false;
    EXPECT_EQ(run(noLength, {0, 3, 0}).first.size(), 700u);
}

TEST_F(ChunkInference, HalfPrecisionOutputIsConverted) {
    SyntheticKokoro spec = fixedLength(16);
    spec.audioType = platform::ml::ArrayDataType::float16;
    std::vector<int32_t> fitted{0, 5, 6, 0};
    // The expected samples are the same as for 32-bit output and are compared exactly, so
    // conversion must neither round nor rescale them.
    const auto samples = run(spec, fitted).first;
    fitted.resize(16, 0);
    EXPECT_EQ(samples, testsupport::expectedKokoroAudio(fitted, 4, 0.5f, 16));
}

TEST_F(ChunkInference, ConstantOutputIsReturnedWithAWarning) {
    testsupport::LogRecorder log;
    // Zero ids and a reference of -0.25 make this model return nothing but zeros. A flat signal is
    // worth a log entry but is not an error: the samples are still returned.
    const auto samples = run(fixedLength(10, 2), {0, 0}, Variant::fiveSecond, {-0.25f, 0.0f}).first;
    EXPECT_EQ(samples, std::vector<float>(10, 0.0f));
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::error,
                             "Prediction produced constant signal (min=max=0.0)."));
}

TEST_F(ChunkInference, FailuresNameTheirCause) {
    SyntheticKokoro other = fixedLength(16);
    // Renames the audio output so that the lookup fails; the message then lists the names the
    // model does offer.
    other.audioName = "waveform";
    try {
        run(other, {0, 1, 0});
        ADD_FAILURE();
    } catch (const brenvo::TTSError& e) {
        EXPECT_STREQ(
            e.what(),
            "Processing failed: Failed to extract 'audio' output. Features: [\"audio_length_samples\", \"waveform\"]");
    }
    // A model that runs but returns no samples is a failure too, not an empty result.
    EXPECT_THROW(run(fixedLength(0), {0, 1, 0}), brenvo::TTSError);  // an empty waveform
    try {
        // An empty id list is refused before prediction, with the chunk's text in the message.
        run(fixedLength(16), {});
        ADD_FAILURE();
    } catch (const brenvo::TTSError& e) {
        EXPECT_STREQ(e.what(), "Processing failed: No input IDs generated for chunk: hello world");
    }
}

TEST_F(ChunkInference, BuffersReturnToThePoolAfterAFailedPrediction) {
    SyntheticKokoro failing = fixedLength(16, 23);  // a shape no other test uses
    failing.failing = true;
    auto& pool = ks::multiArrayPool();
    // The pool is shared by the whole process, so the test compares with the count taken before.
    // Both int32 buffers of token length must come back even though the prediction throws, hence
    // plus 2.
    const auto before = pool.pooledCount({1, 23}, platform::ml::ArrayDataType::int32);
    EXPECT_THROW(run(failing, {0, 1, 0}), platform::ml::ModelError);
    EXPECT_EQ(pool.pooledCount({1, 23}, platform::ml::ArrayDataType::int32), before + 2);
    // The random-phase buffer went back zeroed.
    auto phases = pool.rent({1, 9}, platform::ml::ArrayDataType::float32, false);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(phases.floatValue(i), 0.0f);
    pool.recycle(phases, true);
}

// Eight tasks share one cache and one model but differ in ids and reference value. The expected
// audio depends on both, so a buffer shared between two runs would show up as wrong samples.
TEST_F(ChunkInference, ConcurrentChunksKeepTheirOwnInputs) {
    SyntheticKokoro spec = fixedLength(32);
    spec.refDim = 4;
    auto cache = std::make_shared<brenvo::KokoroModelCache>(emptyBase.path());
    cache->registerPreloadedModels(
        brenvo::TtsModels({{Variant::fiveSecond, testsupport::loadKokoroModel(dir.path(), spec)}}));
    std::vector<std::future<std::vector<float>>> runs;
    for (int k = 0; k < 8; ++k) {
        // k is copied because the loop moves on while the task runs. The cache can be captured by
        // reference: futures from std::async wait for their task when destroyed, and they are
        // destroyed before the cache.
        runs.push_back(std::async(std::launch::async, [&, k] {
            return ks::withModelCache(cache, [&] {
                brenvo::TextChunk chunk;
                const std::vector<float> ref{static_cast<float>(k), 0, 0, 0};
                return ks::synthesizeChunk(chunk, {0, k + 1, k + 2, 0}, Variant::fiveSecond, 16, ref).first;
            });
        }));
    }
    for (int k = 0; k < 8; ++k) {
        // Rebuilds the task's input by hand: k = 3 gives 0, 4, 5, 0 and then twelve zeros, with
        // four ids unmasked.
        std::vector<int32_t> fitted{0, k + 1, k + 2, 0};
        fitted.resize(16, 0);
        EXPECT_EQ(runs[static_cast<std::size_t>(k)].get(),
                  testsupport::expectedKokoroAudio(fitted, 4, static_cast<float>(k), 32))
            << k;
    }
}

}  // namespace
