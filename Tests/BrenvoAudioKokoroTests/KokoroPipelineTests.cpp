// The synthesis pipeline: joining, speed, normalisation, de-essing, diagnostics and its contexts.
#include "KokoroFixtures.h"

#include "BrenvoAudio/Shared/AudioWAV.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelUtilities.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizer.h"
#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/ML/EngineThreads.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ML/ComputeThreadObserver.h"
#include "TestSupport/PinnedToCores.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>

namespace {

using Variant = brenvo::ModelNames::TTS::Variant;
namespace ks = brenvo::KokoroSynthesizer;

// Follows text to finished audio: it is split into chunks, each chunk is predicted by the variant
// its token count selects, the samples are scaled to a peak of 1, optionally de-essed, and joined
// by pauses or crossfades into a WAV. A speed factor that acts replaces that joining with plain
// concatenation. Joining and speed change are checked first on small vectors, then the fixture
// runs the whole path with a lexicon and a model cache bound around it. ramp gives samples that
// rise by one, so their positions can be told apart.
std::vector<float> ramp(std::size_t n, float start) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(ChunkJoining, PausesAndCrossfades) {
    std::vector<float> out = ramp(300, 1.0f);
    // With a pause the chunks do not overlap: 250 ms at 24,000 samples a second is 6000 zeros, and
    // the new chunk follows at full level from its first sample.
    ks::appendChunkSamples(out, ramp(300, 1000.0f), false, 250);
    ASSERT_EQ(out.size(), 300u + 6000u + 300u);
    EXPECT_TRUE(std::all_of(out.begin() + 300, out.begin() + 6300, [](float s) { return s == 0.0f; }));
    EXPECT_EQ(out[6300], 1000.0f);

    std::vector<float> faded(300, 1.0f);
    // Without a pause the last 192 samples (8 ms) are blended with the first 192 of the new chunk,
    // so the result is shorter than the sum: 300 + 300 - 192 = 408.
    ks::appendChunkSamples(faded, std::vector<float>(300, 3.0f), false, 0);
    ASSERT_EQ(faded.size(), 600u - 192u);
    EXPECT_EQ(faded[107], 1.0f);  // the overlap starts 192 samples from the end: weight 0 of the new chunk
    // The new chunk's weight at overlap position i is i/191. It reaches 1 at the last position,
    // and at position 1 the blend is 1 * 190/191 + 3 * 1/191 = 1 + 2/191.
    EXPECT_FLOAT_EQ(faded[108 + 191], 3.0f);
    EXPECT_FLOAT_EQ(faded[108 + 1], 1.0f + 2.0f / 191.0f);

    std::vector<float> shortFade(300, 1.0f);
    // A negative pause acts like none. The overlap cannot exceed the shorter side, so it shrinks
    // from 192 to 150 samples.
    ks::appendChunkSamples(shortFade, std::vector<float>(150, 3.0f), false, -5);
    EXPECT_EQ(shortFade.size(), 300u);  // all 150 samples overlap, nothing follows
    EXPECT_FLOAT_EQ(shortFade.back(), 3.0f);

    std::vector<float> single{2.0f};
    ks::appendChunkSamples(single, {5.0f, 6.0f}, false, 0);
    EXPECT_EQ(single, (std::vector<float>{5.0f, 6.0f}));  // a one-sample ramp is [1]
    std::vector<float> first;
    // The first chunk is copied without a join, and an empty chunk leaves the audio as it is.
    ks::appendChunkSamples(first, {1.0f}, true, 0);
    ks::appendChunkSamples(first, {}, false, 0);
    EXPECT_EQ(first, std::vector<float>{1.0f});
}

TEST(SpeedChange, RepeatsOrDecimatesOnlyWhereTheFactorActs) {
    const std::vector<float> x{1, 2, 3, 4, 5};
    EXPECT_EQ(ks::adjustSamples(x, 1.005f), x);
    // Below 1 each sample is repeated a whole number of times: 1/0.5 = 2 copies, while 1/0.8 =
    // 1.25 comes down to one copy and changes nothing.
    EXPECT_EQ(ks::adjustSamples(x, 0.5f), (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
    EXPECT_EQ(ks::adjustSamples(x, 0.8f), x);
    // Above 1 the factor is cut to a whole step: 2.0 keeps every second sample, while 1.5 becomes
    // a step of 1 and keeps them all.
    EXPECT_EQ(ks::adjustSamples(x, 2.0f), (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(ks::adjustSamples(x, 1.5f), x);
    // 1/0.05 would be 20 copies, but repetition stops at 10.
    EXPECT_EQ(ks::adjustSamples({7}, 0.05f), std::vector<float>(10, 7.0f));
    // Steps past the end keep the first sample only, up to any factor.
    for (float f : {9.0f, 1e19f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(ks::adjustSamples(x, f), std::vector<float>{1}) << f;
        EXPECT_TRUE(ks::speedChangesSamples(f)) << f;
    }
    // Every ordered comparison with NaN is false; it has to end up as "no change" in both
    // functions.
    EXPECT_EQ(ks::adjustSamples(x, std::numeric_limits<float>::quiet_NaN()), x);
    EXPECT_FALSE(ks::speedChangesSamples(std::numeric_limits<float>::quiet_NaN()));
    // speedChangesSamples must agree with adjustSamples, because the pipeline's way of joining
    // depends on whether the factor acts. Even 1.99 is still a step of 1.
    for (float f : {1.0f, 1.005f, 0.8f, 1.01f, 1.5f, 1.99f}) EXPECT_FALSE(ks::speedChangesSamples(f)) << f;
    for (float f : {0.5f, 0.05f, 2.0f, 3.7f}) EXPECT_TRUE(ks::speedChangesSamples(f)) << f;
}

// Googletest builds a new fixture for each test, so the cache starts without models and a test may
// register its own before the first run.
class Pipeline : public ::testing::Test {
protected:
    std::shared_ptr<brenvo::KokoroModelCache> cache = std::make_shared<brenvo::KokoroModelCache>();
    std::shared_ptr<brenvo::LexiconAssetManager> assets = std::make_shared<brenvo::LexiconAssetManager>();

    ks::SynthesisResult run(const std::string& text, float speed = 1.0f, bool deEss = false,
                            std::optional<Variant> preference = std::nullopt) {
        // Both contexts have to be bound around the call; the result passes out through the two
        // wrappers.
        return ks::withLexiconAssets(assets, [&] {
            return ks::withModelCache(
                cache, [&] { return ks::synthesizeDetailed(text, "af_heart", speed, preference, {}, deEss); });
        });
    }
    // Rebuilds the joined samples from the separate chunks. The gap before chunk i is the pause
    // stored with chunk i - 1, and the first chunk has none.
    static std::vector<float> joined(const ks::SynthesisResult& r) {
        std::vector<float> out;
        for (std::size_t i = 0; i < r.chunks.size(); ++i)
            ks::appendChunkSamples(out, r.chunks[i].samples, i == 0, i ? r.chunks[i - 1].pauseAfterMs : 0);
        return out;
    }
};

// Long enough to need at least two chunks, which the tests on joining and speed rely on.
const std::string longText =
    "hello world the cat sat on the mat. the dog runs fast and then we go home now. it is a good day and the sun "
    "sky is good. we rest and the cat sat on the mat. hello world it is good.";

TEST_F(Pipeline, OneChunkIsItsNormalisedSamples) {
    testsupport::LogRecorder log;
    const auto r = run("hello world.");
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::info, "Text fits in single chunk"));
    const auto& chunk = r.chunks[0];
    EXPECT_EQ(chunk.variant, Variant::fiveSecond);
    EXPECT_EQ(chunk.words, (std::vector<std::string>{"hello", "world"}));
    float peak = 0;
    for (float s : chunk.samples) peak = std::max(peak, std::abs(s));
    // Exact equality is meant: the loudest sample divided by itself is exactly 1.
    EXPECT_EQ(peak, 1.0f);
    EXPECT_EQ(r.audio, brenvo::AudioWAV::data(chunk.samples, 24000.0));
    // 600 samples per valid token, less the 5 s tail guard.
    EXPECT_EQ(chunk.samples.size(), static_cast<std::size_t>(600 * chunk.tokenCount - 2400));
    ASSERT_TRUE(r.diagnostics.has_value());
    EXPECT_EQ(r.diagnostics->variantFootprints.size(), 1u);
    // The footprint is the size on disk of the model folder, listed for the variants that spoke a
    // chunk, here just one.
    EXPECT_EQ(r.diagnostics->variantFootprints.at(Variant::fiveSecond),
              ks::directorySize(kokorotests::kokoroFolder() / "kokoro_21_5s.mlmodelc"));
    EXPECT_GT(r.diagnostics->lexiconEntryCount, 20);
    EXPECT_GT(r.diagnostics->lexiconEstimatedBytes, 0);
    // Samples are counted as 4-byte floats, while the WAV below is counted with its header.
    EXPECT_EQ(r.diagnostics->audioSampleBytes, 4 * static_cast<int64_t>(chunk.samples.size()));
    EXPECT_EQ(r.diagnostics->outputWavBytes, static_cast<int64_t>(r.audio.size()));
}

TEST_F(Pipeline, ChunksAreJoinedNormalisedAndSpokenByTheirVariant) {
    testsupport::LogRecorder log;
    const auto r = run(longText);
    ASSERT_GE(r.chunks.size(), 2u);
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::info,
                             "Starting audio inference across " + std::to_string(r.chunks.size()) + " chunk(s)"));
    float peak = 0;
    for (std::size_t i = 0; i < r.chunks.size(); ++i) {
        EXPECT_EQ(r.chunks[i].index, static_cast<int64_t>(i));
        // The boundary is min(71, 64) = 64, since the 5 s model takes 64 tokens.
        EXPECT_EQ(r.chunks[i].variant, r.chunks[i].tokenCount <= 64 ? Variant::fiveSecond : Variant::fifteenSecond);
        for (float s : r.chunks[i].samples) peak = std::max(peak, std::abs(s));
    }
    // The peak is taken over the chunks together, so a quiet chunk may stay below 1.
    EXPECT_EQ(peak, 1.0f);
    // A WAV header of 44 bytes, then 2 bytes for each 16-bit sample.
    EXPECT_EQ(r.audio.size(), 44 + 2 * joined(r).size());

    // De-essing runs the filter chain on every chunk from fresh state.
    const auto filtered = run(longText, 1.0f, true);
    ASSERT_EQ(filtered.chunks.size(), r.chunks.size());
    for (std::size_t i = 0; i < r.chunks.size(); ++i) {
        // The filter works in place, so it gets a copy. Starting from the normalised samples also
        // fixes the order: scaling first, de-essing after it.
        auto expected = r.chunks[i].samples;
        brenvo::AudioPostProcessor::applyTtsPostProcessing(expected, 24000.0f, -3.0f, false);
        EXPECT_EQ(filtered.chunks[i].samples, expected) << i;
    }
    EXPECT_NE(filtered.audio, r.audio);
}

TEST_F(Pipeline, SpeedFactorsThatChangeNothingKeepTheAudio) {
    const auto normal = run(longText);
    // These factors round to one copy or a step of 1. They must take the ordinary path with its
    // pauses and crossfades, so both audio and diagnostics stay identical.
    for (float speed : {1.005f, 1.5f, 0.8f}) {
        const auto same = run(longText, speed);
        EXPECT_EQ(same.audio, normal.audio) << speed;
        EXPECT_EQ(same.diagnostics, normal.diagnostics) << speed;
    }
    const auto fast = run(longText, 2.0f);
    std::vector<float> expected;
    for (std::size_t i = 0; i < normal.chunks.size(); ++i) {
        EXPECT_EQ(fast.chunks[i].samples, ks::adjustSamples(normal.chunks[i].samples, 2.0f));
        expected.insert(expected.end(), fast.chunks[i].samples.begin(), fast.chunks[i].samples.end());
    }
    EXPECT_EQ(fast.audio, brenvo::AudioWAV::data(expected, 24000.0));  // no pauses, no crossfades
    // The sample figure follows the shortened audio; the lexicon figures do not depend on speed.
    EXPECT_EQ(fast.diagnostics->audioSampleBytes, 4 * static_cast<int64_t>(expected.size()));
    EXPECT_EQ(fast.diagnostics->lexiconEntryCount, normal.diagnostics->lexiconEntryCount);
}

TEST_F(Pipeline, PreferenceAndEmptyText) {
    // The preference overrides the choice by length, whatever the token count of each chunk.
    const auto r = run("hello world the cat sat on the mat.", 1.0f, false, Variant::fifteenSecond);
    for (const auto& c : r.chunks) EXPECT_EQ(c.variant, Variant::fifteenSecond);
    testsupport::ScopedEnvironment env;
    env.set("CI", "true");  // no grapheme-to-phoneme model: the unknown word is only warned about, then dropped
    try {
        run("zzqx");
        ADD_FAILURE();
    } catch (const brenvo::TTSError& e) {
        EXPECT_STREQ(e.what(), "Processing failed: No valid words found in text");
    }
}

TEST_F(Pipeline, ContextsMustBeBoundBeforeAnythingIsFetched) {
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment env;
    env.set("REGISTRY_URL", hub.baseURL());
    try {
        // The cache is bound but the lexicon assets are not. The voice is one that would have to
        // be fetched, so an empty request list proves that the context is checked before the
        // network is used.
        ks::withModelCache(cache, [] { return ks::synthesize("hello", "pl_unknown", 1.0f, std::nullopt, {}, false); });
        ADD_FAILURE();
    } catch (const brenvo::TTSError& e) {
        EXPECT_EQ(e.what(), std::string("Processing failed: ") + ks::lexiconAssetsContextMessage);
    }
    EXPECT_TRUE(hub.requests().empty());
    try {
        // The reverse case: with the assets bound, the missing cache is the one reported.
        ks::withLexiconAssets(assets,
                              [] { return ks::synthesize("hello", "af_heart", 1.0f, std::nullopt, {}, false); });
        ADD_FAILURE();
    } catch (const brenvo::TTSError& e) {
        EXPECT_EQ(e.what(), std::string("Processing failed: ") + ks::modelCacheContextMessage);
    }
}

TEST_F(Pipeline, AnUnfetchableVoiceFallsBackToTheRecommendedOne) {
    testsupport::LogRecorder log;
    const auto r = ks::withLexiconAssets(assets, [&] {
        // The pipeline replaces a voice it cannot get and goes on, whereas the manager's own calls
        // throw for such a voice.
        return ks::withModelCache(
            cache, [&] { return ks::synthesizeDetailed("hello.", "pl_gone", 1.0f, std::nullopt, {}, false); });
    });
    EXPECT_FALSE(r.audio.empty());
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::error,
                             "Voice embedding for pl_gone not found; falling back to af_heart"));
}

// The engine's thread setting, back to its default when the test ends.
struct EngineThreadSetting {
    // Zero hands the choice of thread count back to the engine. The reset sits in the destructor,
    // so it also happens when a failed ASSERT leaves the test early.
    explicit EngineThreadSetting(int count) { platform::ml::setEngineThreadCount(count); }
    ~EngineThreadSetting() { platform::ml::setEngineThreadCount(0); }
};

TEST_F(Pipeline, ComputeThreadsStayWithinTheCoresTheProcessMayUse) {
    testsupport::PinnedToCores pinned(2);
    // With one thread per prediction, the number of threads at work equals the number of chunks
    // being predicted, which makes the limit of two cores easy to check.
    EngineThreadSetting oneThreadPerPrediction(1);
    testsupport::TemporaryDirectory models;
    testsupport::SyntheticKokoro five;
    five.busyLoops = 20000;  // tens of milliseconds per chunk
    // Copied after busyLoops is set, so chunks of both variants run long enough to overlap in
    // time.
    testsupport::SyntheticKokoro fifteen = five;
    fifteen.name = "kokoro_21_15s";
    fifteen.tokens = 128;
    // Registered before the run; otherwise the cache would load the default models, which lack the
    // added work.
    cache->registerPreloadedModels(
        brenvo::TtsModels({{Variant::fiveSecond, testsupport::loadKokoroModel(models.path(), five)},
                           {Variant::fifteenSecond, testsupport::loadKokoroModel(models.path(), fifteen)}}));
    std::string text;
    // Six copies of the text give the eight or more chunks required below, well above the two
    // cores.
    for (int i = 0; i < 6; ++i) text += longText + " ";

    // The chunks run on the calling thread and the pool's: at no moment may more of them be inside
    // their predictions than the process's cores hold at one thread each.
    testsupport::ComputeThreadObserver observer;
    const auto r = run(text);
    const testsupport::ComputeThreadFigures figures = observer.stop();
    ASSERT_GE(r.chunks.size(), 8u);
    EXPECT_EQ(figures.mostIntraOpThreads, 1);
    EXPECT_LE(figures.mostThreadsAtOnce, pinned.count());
    EXPECT_LE(figures.mostDemand, pinned.count());
    // Without this lower bound, chunks run strictly one after another would also satisfy the
    // limits above.
    EXPECT_GE(figures.mostThreadsAtOnce, 2);  // the chunks did run side by side
}

}  // namespace
