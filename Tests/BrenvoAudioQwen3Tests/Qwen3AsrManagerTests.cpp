/*
 * Runs the recogniser from samples or a spectrogram to text, on small fixture models written to a
 * temporary folder. A test works out the features and the prompt it expects, and gives the decoder
 * that prompt and a fixed list of tokens to emit. The returned text therefore shows both that the
 * prompt was built correctly and where generation stopped. Other cases check the prompt ids by
 * themselves, the limit set by the cache, and the message of each failure.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrManager.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrError.h"
#include "Qwen3TestModels.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using namespace qwen3test;
using platform::ml::ComputeUnits;

// The chat prompt written out by hand for N audio features.
std::vector<std::int32_t> promptFor(int features, bool english) {
    // The fixed ids number 3 + 6 + 6 = 15 and the English instruction adds 8, so N features give a
    // prompt of N + 15 or N + 23 ids. Id 151676 is repeated once per feature.
    std::vector<std::int32_t> prompt = {151644, 8948, 198};
    if (english) prompt.insert(prompt.end(), {3246, 56541, 279, 7461, 311, 6364, 1467, 13});
    prompt.insert(prompt.end(), {151645, 198, 151644, 872, 198, 151669});
    prompt.insert(prompt.end(), static_cast<std::size_t>(features), 151676);
    prompt.insert(prompt.end(), {151670, 151645, 198, 151644, 77091, 198});
    return prompt;
}

// Keeps a manager together with the folder its models are loaded from, so that the folder lasts as
// long as the test uses the manager.
struct Prepared {
    std::shared_ptr<Qwen3AsrManager> manager = std::make_shared<Qwen3AsrManager>();
    testsupport::TemporaryDirectory dir;
};

// A recogniser whose decoder expects exactly the prompt for `audio` (spectrogram from the front end,
// features by the encoder's rule) and emits `tokens`.
void prepare(Prepared& p, const std::vector<std::vector<float>>& mel, bool english, std::vector<std::int32_t> tokens) {
    // The feature count also fixes the prompt length, so the spectrogram must come from the same
    // audio that is later passed to transcribe.
    const auto features = expectedFeatures(mel);
    Qwen3Fixture fixture;
    fixture.expectedPrompt = expectedPromptRows(promptFor(static_cast<int>(features.size()), english), features);
    fixture.tokens = std::move(tokens);
    p.manager->loadModels(writeQwen3Folder(p.dir / "int8", fixture), ComputeUnits::all);
}

TEST(Qwen3AsrManager, TranscribesSpeechEndToEnd) {
    testsupport::TemporaryDirectory speechDir;
    // The speech is made at 22050 Hz and converted, because the front end works on 16 kHz samples.
    const auto audio = testsupport::soxSamples(
        testsupport::makeSpeech(speechDir.path(), "speech", "Hello world.", {.sampleRate = 22050}), 16000);
    WhisperMelSpectrogram front;
    const auto mel = front.compute(audio);
    Prepared p;
    // Everything up to the transcript marker is dropped; the end token stops generation.
    prepare(p, mel, true, {langToken, englishToken, 151704, helloToken, worldToken, bangToken, 151645, helloToken});
    testsupport::LogRecorder logs("BrenvoAudio");
    testsupport::CapturedStream err(2);
    // The decoder was prepared with the English prompt, so code, upper-case code, full name and
    // the enum overload below must all lead to that same prompt.
    for (const auto& language :
         {std::optional<std::string>("en"), std::optional<std::string>("EN"), std::optional<std::string>("English")}) {
        EXPECT_EQ(p.manager->transcribe(audio, language, 512), "hello world!") << *language;
    }
    EXPECT_EQ(p.manager->transcribe(audio, Qwen3AsrConfig::Language::english, 512), "hello world!");
    EXPECT_TRUE(logs.contains("Qwen3AsrManager", platform::LogType::debug, "Timing: audio="));
    EXPECT_TRUE(logs.contains("Qwen3AsrManager", platform::LogType::debug, "Prefill: "));
    EXPECT_TRUE(logs.contains("Qwen3AsrManager", platform::LogType::debug, "Decode: "));
    // Descriptor 2 is standard error: the timings belong in the debug log, and nothing may be
    // printed.
    EXPECT_EQ(err.finish(), "");
}

TEST(Qwen3AsrManager, WithoutOrWithAnUnknownLanguageThePromptHasNoInstruction) {
    const std::vector<float> silence(16000, 0.0f);  // the warm-up input: 100 frames, 13 features, prompt 28
    WhisperMelSpectrogram front;
    const auto mel = front.compute(silence);
    ASSERT_EQ(expectedFeatures(mel).size(), 13u);
    ASSERT_EQ(promptFor(13, false).size(), 28u);
    Prepared p;
    // This list ends with 151643, while the speech test ends with 151645, so both end tokens are
    // seen to stop generation after text.
    prepare(p, mel, false, {helloToken, worldToken, 151643});
    testsupport::LogRecorder logs("BrenvoAudio");
    EXPECT_EQ(p.manager->transcribe(silence, std::nullopt, 512), "hello world");
    // An unknown language does not fail the call. It gives the same prompt as no language at all
    // and leaves an error entry in the log.
    EXPECT_EQ(p.manager->transcribe(silence, std::optional<std::string>("xx"), 512), "hello world");
    EXPECT_TRUE(
        logs.contains("Qwen3AsrManager", platform::LogType::error, "Unknown language 'xx', using automatic detection"));
}

TEST(Qwen3AsrManager, TokenBudgetAndEndTokens) {
    const std::vector<float> audio(160, 0.01f);  // one frame, one window with v = 1, one feature
    WhisperMelSpectrogram front;
    const auto mel = front.compute(audio);
    ASSERT_EQ(expectedFeatures(mel).size(), 1u);
    {
        Prepared p;
        prepare(p, mel, false, {helloToken, worldToken, bangToken, 151645});
        EXPECT_EQ(p.manager->transcribe(audio, std::nullopt, 1), "hello");  // from the prefill alone
        // The prefill yields the first token and one decode step the second, so a budget of n
        // needs n - 1 steps.
        EXPECT_EQ(p.manager->transcribe(audio, std::nullopt, 2), "hello world");
        // Here the end token stops generation after three words, long before the budget, and adds
        // no text of its own.
        EXPECT_EQ(p.manager->transcribe(audio, std::nullopt, 512), "hello world!");
    }
    // The token that comes out of the prefill is checked as well: when it is an end token the text
    // is empty, and the hello after it must not appear.
    for (const std::int32_t end : {151643, 151645}) {
        Prepared p;
        prepare(p, mel, false, {end, helloToken});
        EXPECT_EQ(p.manager->transcribe(audio, std::nullopt, 512), "");
    }
}

TEST(Qwen3AsrManager, TaskTokensAndPromptLengths) {
    using L = Qwen3AsrConfig::Language;
    for (const L language : Qwen3AsrConfig::allLanguages()) {
        const auto& task = Qwen3AsrManager::taskTokens(language);
        // The instruction is five shared ids, the language's name, then two shared ids. A name of
        // one id gives 5 + 1 + 2 = 8, and these two languages need two ids for theirs, which gives
        // 9.
        const bool twoIds = language == L::cantonese || language == L::macedonian;
        ASSERT_EQ(task.size(), twoIds ? 9u : 8u) << Qwen3AsrConfig::rawValue(language);
        EXPECT_EQ(std::vector<std::int32_t>(task.begin(), task.begin() + 5),
                  (std::vector<std::int32_t>{3246, 56541, 279, 7461, 311}));
        EXPECT_EQ(std::vector<std::int32_t>(task.end() - 2, task.end()), (std::vector<std::int32_t>{1467, 13}));
    }
    EXPECT_EQ(Qwen3AsrManager::taskTokens(L::english)[5], 6364);
    // Index 5 is the first id of the name, so index 6 is the second half of a two-id name.
    EXPECT_EQ(Qwen3AsrManager::taskTokens(L::macedonian)[6], 103881);
    EXPECT_EQ(Qwen3AsrManager::buildPromptTokens(390, std::nullopt), promptFor(390, false));
    EXPECT_EQ(Qwen3AsrManager::buildPromptTokens(390, L::english), promptFor(390, true));
    // 390 features + 15 fixed ids + 9 instruction ids = 414.
    EXPECT_EQ(Qwen3AsrManager::buildPromptTokens(390, L::cantonese).size(), 414u);
}

TEST(Qwen3AsrManager, ThirtySecondsLeaveTheRestOfTheCacheAsBudget) {
    // 3,000 frames: 30 windows, 390 features; prompt 405 without a language (budget 107), 413 with English (99).
    Prepared p;
    Qwen3Fixture fixture;
    // 200 tokens exceed both budgets and none of them is an end token, so only the budget can end
    // the text.
    fixture.tokens.assign(200, helloToken);
    p.manager->loadModels(writeQwen3Folder(p.dir / "int8", fixture), ComputeUnits::all);
    const std::vector<std::vector<float>> mel(128, std::vector<float>(3000, -1.0f));
    const auto hellos = [](int n) {
        std::string text = "hello";
        for (int i = 1; i < n; ++i) text += " hello";
        return text;
    };
    EXPECT_EQ(p.manager->transcribe(mel, std::nullopt, 512), hellos(107));
    EXPECT_EQ(p.manager->transcribe(mel, std::optional<std::string>("en"), 512), hellos(99));
    // The smaller limit wins: 20 tokens asked for against 99 that still fit.
    EXPECT_EQ(p.manager->transcribe(mel, std::optional<std::string>("en"), 20), hellos(20));
}

TEST(Qwen3AsrManager, PromptAtTheCacheLimit) {
    // With English: 3,756 frames give 488 features (prompt 511, budget 1); one more frame gives 489
    // features, a prompt of 512, and the cache-capacity failure.
    Prepared p;
    // 37 full windows of 100 frames give 37 × 13 = 481 features and the remaining 56 frames give
    // 7, 488 in all. A 57th frame in the last window starts an eighth.
    std::vector<std::vector<float>> mel(128, std::vector<float>(3756, -1.5f));
    // One raised cell per row, at columns 0, 7, 14 up to 889, keeps the features from being those
    // of a flat spectrogram.
    for (std::size_t m = 0; m < 128; ++m) mel[m][m * 7] = 0.5f;
    const auto features = expectedFeatures(mel);
    ASSERT_EQ(features.size(), 488u);
    Qwen3Fixture fixture;
    fixture.expectedPrompt = expectedPromptRows(promptFor(488, true), features);
    ASSERT_EQ(fixture.expectedPrompt.size(), 511u);
    fixture.tokens = {worldToken, helloToken};
    p.manager->loadModels(writeQwen3Folder(p.dir / "int8", fixture), ComputeUnits::all);
    // With one token of room the answer comes from the prefill alone, and the second token in the
    // list is not reached.
    EXPECT_EQ(p.manager->transcribe(mel, std::optional<std::string>("en"), 512), "world");

    for (auto& row : mel) row.push_back(-1.5f);
    try {
        p.manager->transcribe(mel, std::optional<std::string>("English"), 512);
        FAIL() << "expected the cache-capacity failure";
    } catch (const Qwen3AsrError& error) {
        EXPECT_EQ(error.errorCase(), Qwen3AsrError::Case::generationFailed);
        EXPECT_STREQ(error.what(), "Generation failed: Prompt length 512 exceeds cache capacity 512");
    }
}

TEST(Qwen3AsrManager, Failures) {
    Qwen3AsrManager unloaded;
    const std::vector<float> second(16000, 0.0f);
    // Gives the message of a Qwen3AsrError, or "no error" when the call returns. An exception of
    // another type passes through and fails the test.
    const auto describe = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const Qwen3AsrError& error) {
            return error.what();
        }
        return "no error";
    };
    // 159 samples are one short of a 160-sample frame. The manager has no models either, yet the
    // message is about the audio, so the length is checked before the models.
    EXPECT_EQ(describe([&] { unloaded.transcribe(std::vector<float>(159, 0.0f), std::nullopt, 512); }),
              "Generation failed: Audio too short to extract mel spectrogram");
    EXPECT_EQ(describe([&] { unloaded.transcribe(second, std::nullopt, 512); }),
              "Generation failed: Models not loaded");
    EXPECT_EQ(describe([&] { unloaded.transcribe(second, Qwen3AsrConfig::Language::german, 512); }),
              "Generation failed: Models not loaded");

    Prepared p;
    WhisperMelSpectrogram front;
    prepare(p, front.compute(second), false, {helloToken, 151645});
    // A budget of zero or less is reported as what it is, not as a full cache.
    EXPECT_EQ(describe([&] { p.manager->transcribe(second, std::nullopt, 0); }),
              "Generation failed: maxNewTokens must be at least 1, got 0");
    EXPECT_EQ(describe([&] { p.manager->transcribe(second, std::nullopt, -3); }),
              "Generation failed: maxNewTokens must be at least 1, got -3");
    // The failed calls left the models usable.
    EXPECT_EQ(p.manager->transcribe(second, std::nullopt, 512), "hello");

    // A decoder without "logits", and a second load that fails: the earlier models stay.
    Qwen3Fixture broken;
    broken.decoderWithoutLogits = true;
    Qwen3AsrManager noLogits;
    // Loading succeeds although the output is absent; the gap is noticed only when a transcription
    // asks for it. The encoder without features below behaves alike.
    noLogits.loadModels(writeQwen3Folder(p.dir / "broken", broken), ComputeUnits::cpuOnly);
    EXPECT_EQ(describe([&] { noLogits.transcribe(second, std::nullopt, 512); }),
              "Decoder failed: Missing logits from stateful decoder");
    Qwen3Fixture mute;
    mute.encoderWithoutFeatures = true;
    Qwen3AsrManager noFeatures;
    noFeatures.loadModels(writeQwen3Folder(p.dir / "mute", mute), ComputeUnits::all);
    EXPECT_EQ(describe([&] { noFeatures.transcribe(second, std::nullopt, 512); }),
              "Audio encoder failed: No audio_features output");
    // The load must fail before it replaces anything, or the transcription after it could not
    // still answer.
    EXPECT_THROW(p.manager->loadModels(p.dir / "missing", ComputeUnits::all), Qwen3AsrError);
    EXPECT_EQ(p.manager->transcribe(second, std::nullopt, 512), "hello");
}

}  // namespace
}  // namespace brenvo
