/*
 * Exercises the English and the multilingual grapheme-to-phoneme models with small test models
 * that echo their input, never stop, or stop at once. A model receives a function naming its
 * folder and reads the files there when it is first used. Each call then encodes the word, decodes
 * step by step up to a cap, and returns the phonemes or no value if none came out. Missing files
 * raise an error, unless the CI variable is set, in which case phonemize returns no value.
 */
#include "BrenvoAudio/TTS/G2P/G2PModel.h"
#include "BrenvoAudio/TTS/G2P/MultilingualG2PModel.h"
#include "G2PTestModels.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using brenvo::G2PModel;
using brenvo::G2PModelError;
using brenvo::MultilingualG2PError;
using brenvo::MultilingualG2PLanguage;
using brenvo::MultilingualG2PModel;
using frontendtests::DecoderScript;
using testing::ElementsAre;
using testing::HasSubstr;

// Turns a thrown message into a value that can be compared. A call that throws nothing yields a
// fixed text, so the comparison fails with a readable difference. Only std::exception is caught;
// other types reach the test framework.
template <typename F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

struct EnglishG2P : ::testing::Test {
    testsupport::TemporaryDirectory dir;
    testsupport::ScopedEnvironment env;
    // Construction reads no files, which lets a test write the models after the fixture is built.
    // The function captures the fixture and is called later, so the directory is declared before
    // the model and outlives it.
    std::unique_ptr<G2PModel> model = std::make_unique<G2PModel>([this] { return dir.path(); });
    // On a build machine CI is often set, and missing models would then give no value instead of
    // the errors checked here.
    EnglishG2P() { env.unset("CI"); }
};

TEST_F(EnglishG2P, EchoModelSpellsTheWord) {
    frontendtests::writeEnglishG2P(dir.path());
    testsupport::LogRecorder log;
    EXPECT_THAT(*model->phonemize("hello"), ElementsAre("h", "e", "l", "l", "o"));
    // 26 one-character graphemes: "ch" is not one.
    EXPECT_TRUE(log.contains("G2PModel", platform::LogType::info, "Loaded G2P vocab (26 graphemes, 26 phonemes)"));
    // An unknown character is encoded as the unknown id, which yields no phoneme.
    EXPECT_THAT(*model->phonemize("ab\U0001F600c"), ElementsAre("a", "b", "c"));
    // No case folding: capitals are unknown graphemes.
    EXPECT_FALSE(model->phonemize("AB").has_value());
}

TEST_F(EnglishG2P, DecodingStopsAtTheStepCapOrAtOnce) {
    frontendtests::writeEnglishG2P(dir.path(), DecoderScript::neverEnds);
    const auto phonemes = model->phonemize("word");
    ASSERT_TRUE(phonemes);
    // This decoder never produces its end token, so the length is exactly the cap of 64 steps.
    EXPECT_EQ(phonemes->size(), 64u);
    frontendtests::writeEnglishG2P(dir.path() / "end", DecoderScript::firstIsEnd);
    // A new model is needed because the fixture's model has already loaded the files of the other
    // script.
    G2PModel ends([this] { return dir.path() / "end"; });
    EXPECT_FALSE(ends.phonemize("word").has_value());
}

TEST_F(EnglishG2P, VocabularyDefaultsAndShape) {
    // Id 4 maps to "A", so "aa" gives it twice. The keys "+5" and "x" show that a signed number
    // and a key that is no number do not stop the vocabulary from loading.
    frontendtests::writeEnglishG2P(dir.path(), DecoderScript::echo,
                                   R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": "A", "+5": "B", "x": "C"}})");
    EXPECT_THAT(*model->phonemize("aa"), ElementsAre("A", "A"));  // ids 1, 2 and 3 kept by default
    // The id is now a string instead of a number: valid JSON, but not the expected shape. The
    // fixture's model keeps the vocabulary it has loaded, so a fresh one has to read the changed
    // file.
    testsupport::writeFile(dir / "g2p_vocab.json", R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})");
    G2PModel fresh([this] { return dir.path(); });
    EXPECT_EQ(errorOf([&] { fresh.phonemize("a"); }), "Failed to load G2P g2p_vocab.json: invalid JSON structure");
    // This text is not JSON at all, so the parser's own message comes through instead of the
    // structure error above.
    testsupport::writeFile(dir / "g2p_vocab.json", "[");
    G2PModel broken([this] { return dir.path(); });
    EXPECT_THAT(errorOf([&] { broken.phonemize("a"); }), HasSubstr("parse error"));
}

TEST_F(EnglishG2P, MissingFilesAndTheCiVariable) {
    EXPECT_EQ(errorOf([&] { model->phonemize("a"); }),
              "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + (dir / "g2p_vocab.json").string());
    // With the vocabulary in place, the same model object gets past it and fails on the encoder.
    // The files are therefore checked in this order, and a failed load is not remembered.
    testsupport::writeFile(dir / "g2p_vocab.json", frontendtests::englishVocabularyJson());
    EXPECT_EQ(
        errorOf([&] { model->phonemize("a"); }),
        "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " + (dir / "G2PEncoder.mlmodelc").string());
    EXPECT_EQ(
        errorOf([&] { model->ensureModelsAvailable(); }),
        "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " + (dir / "G2PEncoder.mlmodelc").string());

    // An empty value counts as set: the presence of the variable decides, not its content.
    env.set("CI", "");
    testsupport::LogRecorder log;
    EXPECT_FALSE(model->phonemize("secret").has_value());
    EXPECT_TRUE(
        log.contains("G2PModel", platform::LogType::debug, "G2P unavailable in CI, returning nil for word: secret"));
    EXPECT_EQ(log.count("G2PModel", platform::LogType::error), 0);  // the word stays off stderr
    // Only phonemize goes quiet under CI; an explicit check for the models still throws.
    EXPECT_THAT(errorOf([&] { model->ensureModelsAvailable(); }), HasSubstr("not found"));

    // The next call after the files arrive loads them.
    frontendtests::writeEnglishG2P(dir.path());
    // CI is still set here, so the variable matters only while the models cannot be loaded.
    EXPECT_THAT(*model->phonemize("ok"), ElementsAre("o", "k"));
}

TEST(MultilingualG2PLanguage, CodesAndVoices) {
    // A voice is recognised by its first two characters, and both must be known. One letter is too
    // short, "af" is enough without a name, a capital does not match, and "ax" fails on its second
    // letter.
    EXPECT_FALSE(MultilingualG2PLanguage::fromKokoroVoice("a"));
    EXPECT_EQ(*MultilingualG2PLanguage::fromKokoroVoice("af"), MultilingualG2PLanguage::americanEnglish);
    EXPECT_FALSE(MultilingualG2PLanguage::fromKokoroVoice("Af_heart"));
    EXPECT_EQ(*MultilingualG2PLanguage::fromKokoroVoice("zm_yunxi"), MultilingualG2PLanguage::mandarinChinese);
    EXPECT_FALSE(MultilingualG2PLanguage::fromKokoroVoice("ax_1"));
    EXPECT_EQ(*MultilingualG2PLanguage::fromRawValue("por-bz"), MultilingualG2PLanguage::brazilianPortuguese);
    EXPECT_FALSE(MultilingualG2PLanguage::fromRawValue("deu"));
    EXPECT_EQ(MultilingualG2PLanguage(MultilingualG2PLanguage::french).prefix(), "<fra>: ");
    EXPECT_EQ(MultilingualG2PLanguage::allCases().size(), 9u);
}

struct Multilingual : ::testing::Test {
    testsupport::TemporaryDirectory dir;
    testsupport::ScopedEnvironment env;
    Multilingual() { env.unset("CI"); }
    MultilingualG2PModel make(const std::string& sub) {
        // The function runs after make() has returned, so it holds its own copy of the folder
        // name; a reference would dangle by then.
        return MultilingualG2PModel([this, sub] { return dir.path() / sub; });
    }
};

TEST_F(Multilingual, EchoesTheWordBytesAsCharacters) {
    frontendtests::writeMultilingualG2P(dir / "echo");
    auto model = make("echo");
    // The model checks the first id is "<" + 3 and echoes what follows the prompt prefix.
    EXPECT_THAT(*model.phonemize("chat", MultilingualG2PLanguage::french), ElementsAre("c", "h", "a", "t"));
    // The text has 11 bytes and 7 code points but gives 5 phonemes. The bytes are joined back into
    // characters, the combining tilde stays with the vowel before it, and the space is dropped.
    EXPECT_THAT(*model.phonemize("b\u0254\u0303 \u0292u\u0281", MultilingualG2PLanguage::french),
                ElementsAre("b", "\u0254\u0303", "\u0292", "u", "\u0281"));
}

TEST_F(Multilingual, StepCapEndOfSequenceAndInvalidUtf8) {
    frontendtests::writeMultilingualG2P(dir / "long", DecoderScript::neverEnds);
    auto longModel = make("long");
    // The cap is 128 steps here, twice that of the English model.
    EXPECT_EQ(longModel.phonemize("x", MultilingualG2PLanguage::spanish)->size(), 128u);
    frontendtests::writeMultilingualG2P(dir / "end", DecoderScript::firstIsEnd);
    auto endModel = make("end");
    EXPECT_FALSE(endModel.phonemize("x", MultilingualG2PLanguage::spanish).has_value());
    frontendtests::writeMultilingualG2P(dir / "half", DecoderScript::echo, true);
    auto half = make("half");
    // Output that is not valid UTF-8 gives no value, not an exception or a damaged string.
    EXPECT_FALSE(half.phonemize("x", MultilingualG2PLanguage::spanish).has_value());
}

TEST_F(Multilingual, MissingFilesAndTheCiVariable) {
    // Nothing is ever written to this folder, so the encoder is the first file found missing.
    auto model = make("none");
    const auto encoder = (dir / "none" / "MultilingualG2PEncoder.mlmodelc").string();
    EXPECT_EQ(errorOf([&] { model.phonemize("x", MultilingualG2PLanguage::italian); }),
              "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " + encoder);
    env.set("CI", "1");
    EXPECT_FALSE(model.phonemize("x", MultilingualG2PLanguage::italian).has_value());
    EXPECT_THAT(errorOf([&] { model.ensureModelsAvailable(); }), HasSubstr("not found at"));
}

TEST(SharedG2P, ReadsTheSynthesisCacheUnderHome) {
    // This test writes no models itself, so they must already lie in the cache under the test home
    // before the shared models are first used.
    EXPECT_THAT(*G2PModel::shared().phonemize("abc"), ElementsAre("a", "b", "c"));
    EXPECT_THAT(*MultilingualG2PModel::shared().phonemize("abc", MultilingualG2PLanguage::japanese),
                ElementsAre("a", "b", "c"));
    EXPECT_TRUE(std::filesystem::exists(frontendtests::testHome() / ".cache/brenvoaudio/Models/kokoro/g2p_vocab.json"));
}

}  // namespace
