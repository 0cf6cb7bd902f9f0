#include "BrenvoAudio/AssetDownloader.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsFlowDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"
#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include "Platform/Log/UnifiedLog.h"
#include "Platform/ML/PredictionTally.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>

namespace {

namespace Synth = brenvo::PocketTtsSynthesizer;
using brenvo::PocketTTSError;
using brenvo::PocketTtsVoiceData;

// The voice "alba" has 3 prompt frames. "ab ab ab ab ab ab" normalises to "Ab ab ab ab ab ab."
// (19 tokens), so its steps start at position 22: end of speech fires at step 10 (position 32).
// The second sentence of the two-chunk text has 49 tokens; its steps start at 52 and end of
// speech fires at step 4 (position 56).
const std::string firstSentence = "ab ab ab ab ab ab.";
const std::string secondSentence = "cd cd cd cd cd cd cd cd cd cd cd cd cd cd cd cd.";

class PocketTtsSynthesis : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = new testsupport::TemporaryDirectory();
        pockettts_test::writeSyntheticRepository(directory_->path(), {.eosPositions = {32.0f, 56.0f}});
        store_ = new std::shared_ptr<brenvo::PocketTtsModelStore>(
            std::make_shared<brenvo::PocketTtsModelStore>(directory_->path()));
        (*store_)->loadIfNeeded();
    }
    static void TearDownTestSuite() {
        delete store_;
        delete directory_;
    }

    template <typename Call>
    static auto bound(Call&& call) {
        return Synth::withModelStore(*store_, std::forward<Call>(call));
    }
    static Synth::SynthesisResult speak(const std::string& text, float temperature = 0.0f,
                                        std::optional<uint64_t> seed = 1, bool deEss = false) {
        return bound([&] { return Synth::synthesize(text, "alba", temperature, seed, deEss); });
    }
    /// Sample 0 of a frame is the position before its step / 1000; sample 1 the codec's call count.
    static float framePosition(const Synth::SynthesisResult& result, std::size_t frame) {
        return result.samples[frame * 1920] * 1000.0f;
    }

    static testsupport::TemporaryDirectory* directory_;
    static std::shared_ptr<brenvo::PocketTtsModelStore>* store_;
};

testsupport::TemporaryDirectory* PocketTtsSynthesis::directory_ = nullptr;
std::shared_ptr<brenvo::PocketTtsModelStore>* PocketTtsSynthesis::store_ = nullptr;

TEST_F(PocketTtsSynthesis, EndOfSpeechAtStepTenYieldsFramesTenToTwelve) {
    testsupport::LogRecorder log;
    const auto result = speak(firstSentence);
    EXPECT_EQ(result.frameCount, 13);
    EXPECT_EQ(result.eosStep, 10);
    ASSERT_EQ(result.samples.size(), 13u * 1920u);
    for (std::size_t frame = 0; frame < 13; ++frame) {
        EXPECT_NEAR(framePosition(result, frame), 22.0f + float(frame), 1e-3f) << frame;
        EXPECT_EQ(result.samples[frame * 1920 + 1], float(frame));
    }
    EXPECT_THAT(log.messages("PocketTtsSynthesizer"),
                testing::IsSupersetOf({"PocketTTS synthesizing: 'ab ab ab ab ab ab.'", "Split into 1 chunk(s)",
                                       "Chunk 1/1: 'Ab ab ab ab ab ab.'", "KV cache prefilled to position 22",
                                       "Chunk 1 EOS at step 10", "Chunk 1 step 0..."}));
    // 16-bit mono WAV at 24 kHz: 44-byte header and two bytes per sample.
    EXPECT_EQ(result.audio.size(), 44u + 2u * result.samples.size());
}

TEST_F(PocketTtsSynthesis, ChunksArePrefilledAfreshWhileTheCodecStateRunsOn) {
    testsupport::LogRecorder log;
    const auto result = speak(firstSentence + " " + secondSentence);
    EXPECT_EQ(result.frameCount, 13 + 7);
    EXPECT_EQ(result.eosStep, 4);
    EXPECT_NEAR(framePosition(result, 13), 52.0f, 1e-3f);  // a fresh cache primed with prompt and text
    for (std::size_t frame = 0; frame < 20; ++frame) EXPECT_EQ(result.samples[frame * 1920 + 1], float(frame));
    EXPECT_THAT(log.messages("PocketTtsSynthesizer"),
                testing::IsSupersetOf({"Split into 2 chunk(s)", "Chunk 1/2: 'Ab ab ab ab ab ab.'",
                                       "Chunk 2/2: 'Cd cd cd cd cd cd cd cd cd cd cd cd cd cd cd cd.'",
                                       "KV cache prefilled to position 52"}));
    EXPECT_THAT(log.messages("PocketTtsSynthesizer"),
                testing::Contains(testing::StartsWith("Generated 20 frames in ")));
}

TEST_F(PocketTtsSynthesis, WithoutEndOfSpeechTheBudgetEndsTheChunk) {
    // A prompt of 60 frames moves the steps past every scripted end of speech.
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(60), 60};
    const auto result = bound([&] { return Synth::synthesize("x", voice, 0.0f, 1, false); });
    EXPECT_EQ(result.frameCount, 37);  // (1 word + 2) × 12.5
    EXPECT_FALSE(result.eosStep.has_value());
}

TEST_F(PocketTtsSynthesis, AVoiceThatLeavesNoRoomForAWordsBudgetIsRefused) {
    // 500 prompt frames and the 11 tokens of "        X." leave one position of the word's 37
    // frames: the word is refused rather than cut to one frame and reported as spoken.
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(500), 500};
    try {
        bound([&] { return Synth::synthesize("x", voice, 0.0f, 1, false); });
        ADD_FAILURE() << "a word cut short by the cache was reported as spoken";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.text(), "Voice prompt of 500 frames leaves no room for text in the key-value cache");
    }
}

TEST_F(PocketTtsSynthesis, AWordTooLongForTheCacheIsSpokenInPartsThatEachFit) {
    // The longest voice prompt leaves 262 positions; the word alone needs more.
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(250), 250};
    const std::string word(300, 'x');
    const auto tokens = (*store_)->constants()->tokenizer.encode(Synth::normalizeText(word).first).size();
    ASSERT_GT(250 + tokens, 512u);
    testsupport::LogRecorder log;
    const auto result = bound([&] { return Synth::synthesize(word, voice, 0.0f, 1, false); });

    // Near-equal parts of at most 50 tokens, each spoken for the word's 37-frame budget after the
    // voice prompt and the whole of its text.
    const std::size_t parts = (tokens + 49) / 50;
    ASSERT_EQ(result.frameCount, int64_t(parts * 37));
    std::size_t spoken = 0;
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t partTokens = tokens / parts + (part < tokens % parts ? 1 : 0);
        EXPECT_NEAR(framePosition(result, part * 37), 250.0f + float(partTokens), 1e-3f) << part;
        spoken += partTokens;
    }
    EXPECT_EQ(spoken, tokens);
    EXPECT_FALSE(log.hasMessageStartingWith("PocketTtsSynthesizer", "KV cache full"));

    // A prompt that leaves no position for text and a frame fails instead of speaking nothing.
    const PocketTtsVoiceData full{pockettts_test::promptFrames(511), 511};
    try {
        bound([&] { return Synth::synthesize("x", full, 0.0f, 1, false); });
        ADD_FAILURE() << "a text that could not be spoken was reported as spoken";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.text(), "Voice prompt of 511 frames leaves no room for text in the key-value cache");
    }
}

/// Each frame's step position (sample 0 × 1000) and whether the frames run in parts of `budget`
/// frames, each starting right after the voice prompt and the part's text and never reaching the
/// cache's end. Returns the parts' token counts.
std::vector<int64_t> partsOfFrames(const std::vector<float>& samples, int64_t voiceFrames, int64_t budget) {
    std::vector<int64_t> parts;
    const auto frames = int64_t(samples.size() / 1920);
    EXPECT_EQ(frames % budget, 0) << "a part was cut short";
    for (int64_t first = 0; first + budget <= frames; first += budget) {
        const auto start = int64_t(std::lround(samples[std::size_t(first) * 1920] * 1000.0f));
        parts.push_back(start - voiceFrames);
        for (int64_t step = 0; step < budget; ++step) {
            EXPECT_NEAR(samples[std::size_t(first + step) * 1920] * 1000.0f, float(start + step), 1e-3f);
        }
        EXPECT_LE(start + budget, 512) << "frames past the cache";
    }
    return parts;
}

TEST_F(PocketTtsSynthesis, ALongWordIsSpokenForItsWholeBudgetInPartsThatFit) {
    // With the longest voice prompt a word's 37 frames leave 225 positions for its text; each
    // word below has more tokens (its letters and "        " and ".") and is spoken in parts,
    // each part for the word's whole budget, whole text and streamed alike.
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(250), 250};
    for (const std::size_t letters : {216u, 230u, 245u, 251u, 252u}) {
        SCOPED_TRACE(letters);
        const std::string word(letters, 'x');
        const auto tokens = int64_t((*store_)->constants()->tokenizer.encode(Synth::normalizeText(word).first).size());
        ASSERT_EQ(tokens, int64_t(letters) + 10);
        testsupport::LogRecorder log;
        const auto result = bound([&] { return Synth::synthesize(word, voice, 0.0f, 1, false); });
        EXPECT_THAT(log.messages("PocketTtsSynthesizer"),
                    testing::Not(testing::Contains(testing::HasSubstr("key-value cache limit"))));
        const std::vector<int64_t> parts = partsOfFrames(result.samples, 250, 37);
        EXPECT_EQ(int64_t(parts.size()), (tokens + 49) / 50);  // the fewest parts of at most 50 tokens
        EXPECT_EQ(std::accumulate(parts.begin(), parts.end(), int64_t(0)), tokens);  // every token spoken
        auto stream = bound([&] { return Synth::synthesizeStreaming(word, voice, 0.0f, 1); });
        std::vector<float> streamed;
        while (auto frame = stream.next())
            streamed.insert(streamed.end(), frame->samples.begin(), frame->samples.end());
        EXPECT_EQ(streamed, result.samples);
    }
}

TEST_F(PocketTtsSynthesis, WordsBetweenAnyWhiteSpaceGetTheFramesOfWordsBetweenSpaces) {
    // Sixteen words are two chunks of 12 and 4 words: 175 + 75 frames after a 250-frame voice,
    // which lies past every scripted end of speech.
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(250), 250};
    const char* const words[] = {"red", "sun", "big", "cat", "hot", "tea", "low", "sky",
                                 "old", "map", "wet", "dog", "new", "pen", "far", "bay"};
    const auto joined = [&](const std::string& separator) {
        std::string text;
        for (const char* word : words) text += (text.empty() ? "" : separator) + word;
        return text;
    };
    const auto spacedText = joined(" ");
    const auto spaced = bound([&] { return Synth::synthesize(spacedText, voice, 0.0f, 1, false); });
    ASSERT_EQ(spaced.frameCount, 250);
    for (const char* separator : {"\n", "\t", "\u00a0", " \u2003", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(separator));
        const std::string text = joined(separator);
        const auto result = bound([&] { return Synth::synthesize(text, voice, 0.0f, 1, false); });
        EXPECT_EQ(result.frameCount, 250);
        EXPECT_EQ(result.samples, spaced.samples);
        auto stream = bound([&] { return Synth::synthesizeStreaming(text, voice, 0.0f, 1); });
        std::vector<float> streamed;
        while (auto frame = stream.next())
            streamed.insert(streamed.end(), frame->samples.begin(), frame->samples.end());
        EXPECT_EQ(streamed, spaced.samples);
    }
}

TEST_F(PocketTtsSynthesis, AChunkWhoseBudgetDoesNotFitIsSpokenInGroupsOfWords) {
    // Twenty words in one chunk: 41 tokens and 275 frames after a 250-frame voice would pass the
    // cache, so the words are spoken in groups that fit with their own budgets.
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(250), 250};
    const std::string text = "a b c d e f g h i j k l m n o p q r s t";
    testsupport::LogRecorder log;
    const auto result = bound([&] { return Synth::synthesize(text, voice, 0.0f, 1, false); });
    EXPECT_THAT(log.messages("PocketTtsSynthesizer"),
                testing::AllOf(testing::Contains("Chunk 1: 20 word(s) in 2 parts to fit the key-value cache"),
                               testing::Not(testing::Contains(testing::HasSubstr("key-value cache limit")))));
    // "A b … p." (16 words, 33 tokens, 225 frames) fits and a seventeenth word would not; then
    // "        Q r s t." (17 tokens, 75 frames).
    ASSERT_EQ(result.frameCount, 225 + 75);
    EXPECT_NEAR(framePosition(result, 0), 250.0f + 33.0f, 1e-3f);
    EXPECT_NEAR(framePosition(result, 224), 250.0f + 33.0f + 224.0f, 1e-3f);
    EXPECT_NEAR(framePosition(result, 225), 250.0f + 17.0f, 1e-3f);
    EXPECT_NEAR(framePosition(result, 299), 250.0f + 17.0f + 74.0f, 1e-3f);
}

/// Whole-text synthesis as it ran with a fresh cache per chunk, primed with the voice prompt and
/// the chunk's text, built from the same steps.
std::vector<float> samplesWithPerChunkPrefill(const brenvo::PocketTtsModelStore& store, const std::string& text,
                                              const PocketTtsVoiceData& voice, float temperature, uint64_t seed) {
    using brenvo::PocketTtsConstants;
    const auto constants = store.constants();
    auto mimi = Synth::loadMimiInitialState(store.repoDir());
    const auto bos = Synth::createBosEmbedding(constants->bosEmbedding);
    brenvo::SeededRNG rng(seed);
    std::vector<float> samples;
    for (const std::string& chunk :
         Synth::chunkText(text, constants->tokenizer, PocketTtsConstants::maxTokensPerChunk)) {
        const auto [normalized, framesAfterEos] = Synth::normalizeText(chunk);
        const auto rows = Synth::embedTokens(constants->tokenizer.encode(normalized), *constants);
        auto cache = Synth::prefillKVCache(voice, rows, store.condStep());
        const int64_t filled = voice.promptLength + int64_t(rows.size());
        auto sequence = Synth::createNaNSequence();
        std::optional<int64_t> eos;
        for (int64_t step = 0; step < Synth::estimateMaxFrames(chunk) && filled + step < 512; ++step) {
            const auto result = Synth::runFlowLMStep(sequence, bos, cache, store.flowlmStep());
            if (result.eosLogit > PocketTtsConstants::eosThreshold && !eos) eos = step;
            if (eos && step >= *eos + framesAfterEos + PocketTtsConstants::extraFramesAfterDetection) break;
            const auto latent = Synth::flowDecode(result.transformerOut, 8, temperature, store.flowDecoder(), rng);
            Synth::appendMimiFrame(latent, mimi, store.mimiDecoder(), samples);
            sequence = Synth::createSequenceFromLatent(latent);
        }
    }
    return samples;
}

TEST(PocketTtsVoicePrefill, TheVoicePromptRunsOnceAndEveryChunkSpeaksAsWithItsOwnPrefill) {
    // The language model here reads the whole cache, so a frame shows any difference in it. The
    // first chunk is the longer: text left behind in the cache would change the second.
    testsupport::TemporaryDirectory directory;
    pockettts_test::writeSyntheticRepository(directory.path(), {.eosPositions = {180.0f}, .readsCache = true});
    auto store = std::make_shared<brenvo::PocketTtsModelStore>(directory.path());
    store->loadIfNeeded();
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(125), 125};  // a real voice's length
    const std::string text = secondSentence + " " + firstSentence + " ef ef.";
    const auto chunks = Synth::chunkText(text, store->constants()->tokenizer, 50);
    ASSERT_EQ(chunks.size(), 2u);

    platform::ml::PredictionTally::start();
    const auto result = Synth::withModelStore(store, [&] { return Synth::synthesize(text, voice, 0.7f, 42, false); });
    const auto tally = platform::ml::PredictionTally::stop();
    std::size_t textTokens = 0;
    for (const auto& chunk : chunks)
        textTokens += store->constants()->tokenizer.encode(Synth::normalizeText(chunk).first).size();
    EXPECT_EQ(tally.at("cond_step.mlmodelc").calls, int64_t(125 + textTokens));

    const auto expected = samplesWithPerChunkPrefill(*store, text, voice, 0.7f, 42);
    ASSERT_GT(expected.size(), 0u);
    EXPECT_EQ(result.samples, expected);  // bit for bit

    auto stream = Synth::withModelStore(store, [&] { return Synth::synthesizeStreaming(text, voice, 0.7f, 42); });
    std::vector<float> streamed;
    while (auto frame = stream.next()) streamed.insert(streamed.end(), frame->samples.begin(), frame->samples.end());
    EXPECT_EQ(streamed, expected);
}

TEST(PocketTtsVoicePrefill, TheStoreKeepsANamedVoicesPromptSoLaterSynthesesRunNoPromptStep) {
    // As above, with the voice by name: the first synthesis prefills its prompt, every later one
    // with that name (whole text or streamed) starts from the kept cache and speaks bit for bit
    // as with a prompt of its own.
    testsupport::TemporaryDirectory directory;
    const auto repo =
        pockettts_test::writeSyntheticRepository(directory.path(), {.eosPositions = {180.0f}, .readsCache = true});
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(125), 125};
    pockettts_test::writeFloatFile(repo / "constants_bin" / "long_audio_prompt.bin", voice.audioPrompt);
    auto store = std::make_shared<brenvo::PocketTtsModelStore>(directory.path());
    store->loadIfNeeded();
    const std::string text = secondSentence + " " + firstSentence + " ef ef.";
    std::size_t textTokens = 0;
    for (const auto& chunk : Synth::chunkText(text, store->constants()->tokenizer, 50))
        textTokens += store->constants()->tokenizer.encode(Synth::normalizeText(chunk).first).size();
    const auto expected = samplesWithPerChunkPrefill(*store, text, voice, 0.7f, 42);

    const auto condSteps = [](const auto& tally) {
        const auto found = tally.find("cond_step.mlmodelc");
        return found == tally.end() ? int64_t(0) : found->second.calls;
    };
    const auto streamed = [&](const std::string& name) {
        auto stream = Synth::withModelStore(store, [&] { return Synth::synthesizeStreaming(text, name, 0.7f, 42); });
        std::vector<float> samples;
        while (auto frame = stream.next()) samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        return samples;
    };
    const auto whole = [&](const std::string& name) {
        return Synth::withModelStore(store, [&] { return Synth::synthesize(text, name, 0.7f, 42, false); }).samples;
    };
    const struct {
        const char* what;
        std::function<std::vector<float>()> run;
        int64_t promptSteps;
    } runs[] = {
        {"first, streamed", [&] { return streamed("long"); }, 125},
        {"second, whole text", [&] { return whole("long"); }, 0},
        {"third, streamed", [&] { return streamed("long"); }, 0},
        // Another name for the same file is another entry of the store, with a prompt of its own.
        {"another name, whole text", [&] { return whole("lo-ng"); }, 125},
        {"another name again", [&] { return whole("lo-ng"); }, 0},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        platform::ml::PredictionTally::start();
        const std::vector<float> samples = run.run();
        EXPECT_EQ(condSteps(platform::ml::PredictionTally::stop()), run.promptSteps + int64_t(textTokens));
        EXPECT_EQ(samples, expected);  // bit for bit
    }
}

TEST_F(PocketTtsSynthesis, SeedsDeEssingAndEmptyText) {
    const auto a = speak(firstSentence, 0.7f, 42);
    EXPECT_EQ(a.samples, speak(firstSentence, 0.7f, 42).samples);
    EXPECT_NE(a.samples, speak(firstSentence, 0.7f, 43).samples);

    const auto plain = speak(firstSentence);
    const auto deEssed = speak(firstSentence, 0.0f, 1, true);
    std::vector<float> expected = plain.samples;
    brenvo::AudioPostProcessor::applyTtsPostProcessing(expected, 24000.0f, -3.0f, false);
    EXPECT_EQ(deEssed.samples, expected);
    EXPECT_NE(deEssed.samples, plain.samples);

    // An empty text is still one (empty) chunk: the prompt alone primes the cache.
    const auto empty = speak("");
    EXPECT_GT(empty.frameCount, 0);
}

TEST_F(PocketTtsSynthesis, Failures) {
    try {
        Synth::synthesize("hello", "alba", 0.7f, 1, false);
        ADD_FAILURE() << "synthesised without a model store";
    } catch (const PocketTTSError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: PocketTtsSynthesizer requires a model store context.");
    }
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", hub.baseURL());
    EXPECT_THROW(bound([&] { return Synth::synthesize("hello", "nobody", 0.7f, 1, false); }),
                 brenvo::AssetDownloader::Error);
    auto unloaded = std::make_shared<brenvo::PocketTtsModelStore>(directory_->path());
    try {
        Synth::withModelStore(unloaded, [] { return Synth::synthesize("hi", PocketTtsVoiceData{}, 0.7f, 1, false); });
        ADD_FAILURE() << "synthesised with an unloaded store";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.text(), "PocketTTS constants not loaded");
    }
}

// ---- Streaming ----

std::vector<Synth::AudioFrame> drain(Synth::AudioFrameStream& stream) {
    std::vector<Synth::AudioFrame> frames;
    while (auto frame = stream.next()) frames.push_back(std::move(*frame));
    return frames;
}

TEST_F(PocketTtsSynthesis, StreamingDeliversEveryDecodedFrameInOrder) {
    const std::string text = firstSentence + " " + secondSentence;
    testsupport::LogRecorder log;
    auto stream = bound([&] { return Synth::synthesizeStreaming(text, "alba", 0.7f, 42); });
    const auto frames = drain(stream);
    ASSERT_EQ(frames.size(), 13u + 7u);
    std::vector<float> joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const bool first = i < 13;
        EXPECT_EQ(frames[i].frameIndex, first ? int64_t(i) : int64_t(i - 13)) << i;
        EXPECT_EQ(frames[i].chunkIndex, first ? 0 : 1) << i;
        EXPECT_EQ(frames[i].chunkCount, 2);
        ASSERT_EQ(frames[i].samples.size(), 1920u);
        joined.insert(joined.end(), frames[i].samples.begin(), frames[i].samples.end());
    }
    // The same frames as whole-text synthesis with that seed, neither de-essed nor normalised.
    EXPECT_EQ(joined, speak(text, 0.7f, 42).samples);
    EXPECT_THAT(log.messages("PocketTtsSynthesizer"),
                testing::IsSupersetOf<std::vector<std::string>>(
                    {"PocketTTS streaming synthesis: '" + text + "'", "Streaming 2 chunk(s)",
                     "Stream chunk 1/2: 'Ab ab ab ab ab ab.'", "Stream chunk 1 EOS at step 10",
                     "Stream chunk 2 EOS at step 4"}));

    // A custom voice; the stream runs on after the binding has ended.
    auto custom = bound([] {
        return Synth::synthesizeStreaming("", PocketTtsVoiceData{pockettts_test::promptFrames(60), 60}, 0.0f, 1);
    });
    const auto blank = drain(custom);
    EXPECT_EQ(blank.size(), 25u);  // a text without words: the 25-frame budget, end of speech never fires
    EXPECT_EQ(blank.back().frameIndex, 24);
    EXPECT_TRUE(
        log.hasMessageStartingWith("PocketTtsSynthesizer", "PocketTTS streaming synthesis with custom voice: ''"));
}

TEST_F(PocketTtsSynthesis, StreamingSetupErrorsAreThrownByTheCall) {
    try {
        Synth::synthesizeStreaming("hello", "alba", 0.7f, 1);
        ADD_FAILURE() << "streamed without a model store";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.text(), "PocketTtsSynthesizer requires a model store context.");
    }
    auto unloaded = std::make_shared<brenvo::PocketTtsModelStore>(directory_->path());
    try {
        Synth::withModelStore(unloaded, [] { return Synth::synthesizeStreaming("hi", PocketTtsVoiceData{}, 0.7f, 1); });
        ADD_FAILURE() << "streamed with an unloaded store";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.text(), "PocketTTS constants not loaded");
    }
}

/// Records this suite's log lines; the first line starting with `pauseAt` holds the generating
/// thread until `resume()`, so a test can act at a known point of generation.
class PausingLog {
public:
    explicit PausingLog(std::string pauseAt) : pauseAt_(std::move(pauseAt)) {
        platform::UnifiedLog::setSink([this](const platform::LogEntry& entry) {
            std::unique_lock lock(mutex_);
            messages_.push_back(entry.message);
            if (!reached_ && entry.message.starts_with(pauseAt_)) {
                reached_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return resumed_; });
            }
        });
    }
    ~PausingLog() {
        resume();
        platform::UnifiedLog::setSink({});
    }
    void waitUntilReached() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reached_; });
    }
    void resume() {
        std::lock_guard lock(mutex_);
        resumed_ = true;
        changed_.notify_all();
    }
    bool contains(const std::string& message) {
        std::lock_guard lock(mutex_);
        return std::find(messages_.begin(), messages_.end(), message) != messages_.end();
    }

private:
    std::string pauseAt_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    bool reached_ = false;
    bool resumed_ = false;
};

TEST_F(PocketTtsSynthesis, CancellingEndsTheStreamBeforeTheNextLanguageModelStep) {
    PausingLog log("Stream chunk 2/2");
    {
        auto stream =
            bound([&] { return Synth::synthesizeStreaming(firstSentence + " " + secondSentence, "alba", 0.0f, 1); });
        for (int i = 0; i < 3; ++i) EXPECT_EQ(stream.next()->frameIndex, i);
        log.waitUntilReached();  // chunk 1 is done, chunk 2 not yet prefilled
        stream.cancel();
        log.resume();
        EXPECT_FALSE(stream.next().has_value());  // ends without error; buffered frames are dropped
    }                                             // waits for the generating thread
    EXPECT_TRUE(log.contains("KV cache prefilled to position 52"));
    // Chunk 2's end of speech fires at its step 4: no step of that chunk ran.
    EXPECT_FALSE(log.contains("Stream chunk 2 EOS at step 4"));

    // Dropping a stream part-way cancels it as well.
    auto dropped = bound([&] { return Synth::synthesizeStreaming(firstSentence, "alba", 0.0f, 1); });
    EXPECT_TRUE(dropped.next().has_value());
    dropped = Synth::AudioFrameStream();
    EXPECT_FALSE(dropped.next().has_value());
}

TEST(PocketTtsStreamingFailure, AFailedDecodeOnFrameNFollowsFramesZeroToNMinusOne) {
    testsupport::TemporaryDirectory directory;
    pockettts_test::writeSyntheticRepository(directory.path(), {.eosPositions = {32.0f}, .mimiShortOutputAtCall = 5});
    auto store = std::make_shared<brenvo::PocketTtsModelStore>(directory.path());
    store->loadIfNeeded();
    auto stream =
        Synth::withModelStore(store, [] { return Synth::synthesizeStreaming(firstSentence, "alba", 0.0f, 1); });
    for (int i = 0; i < 5; ++i) {
        const auto frame = stream.next();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->frameIndex, i);
    }
    try {
        stream.next();
        ADD_FAILURE() << "the failed decode was not reported";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.text(), "Missing Mimi audio output");
    }
    EXPECT_FALSE(stream.next().has_value());  // nothing after the error
}

// The codec's state files are read with the models, never per synthesis, and every synthesis
// starts from the state as read.
TEST(PocketTtsCodecState, IsReadWithTheModelsAndEverySynthesisStartsFromIt) {
    testsupport::TemporaryDirectory directory;
    const auto repo = pockettts_test::writeSyntheticRepository(directory.path(), {.eosPositions = {32.0f}});
    auto store = std::make_shared<brenvo::PocketTtsModelStore>(directory.path());
    store->loadIfNeeded();
    // Gone after the load: a synthesis that read them would fail.
    std::filesystem::remove(repo / "constants_bin" / "manifest.json");
    std::filesystem::remove_all(repo / "constants_bin" / "mimi_init_state");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto result =
            Synth::withModelStore(store, [] { return Synth::synthesize(firstSentence, "alba", 0.0f, 1, false); });
        ASSERT_GE(result.samples.size(), 2u * 1920u);
        // Sample 1 of a frame is the codec's call count before it: 0 at each synthesis's start.
        EXPECT_EQ(result.samples[1], 0.0f);
        EXPECT_EQ(result.samples[1920 + 1], 1.0f);
    }
}

}  // namespace
