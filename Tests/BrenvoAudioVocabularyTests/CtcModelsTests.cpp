/*
 * Covers the files behind vocabulary boosting: naming and locating the CTC model variants, reading
 * the vocabulary, downloading and loading the models, and loading the tokenizer. Everything runs
 * in temporary folders, with HOME redirected wherever a default cache path is involved and a fake
 * hub answering the downloads. The hub counts requests per file, which lets the tests tell a
 * reused file from one fetched again. Tokenizer tests rewrite the definition files step by step
 * and check which error each state produces.
 */
#include "BrenvoAudio/ASR/AsrModelsError.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcModels.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcTokenizer.h"
#include "TestSupport/FakeModelHub.h"
#include "VocabularyTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(CtcModelsTest, VariantsAndCacheFolders) {
    EXPECT_EQ(rawValue(CtcModelVariant::ctc06b), "ctc06b");
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc110m"), CtcModelVariant::ctc110m);
    // Raw values are matched with their case, so an upper-case spelling names no variant.
    EXPECT_FALSE(ctcModelVariantFromRawValue("CTC06B"));
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(repo(CtcModelVariant::ctc06b).rawValue(), "BrenvoInference/parakeet-ctc-0.6b-coreml");
    EXPECT_EQ(allCtcModelVariants(), (std::vector<CtcModelVariant>{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b}));
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment environment;
    // Must be set before the cache directory is asked for, since the expected path starts at HOME.
    environment.set("HOME", home.path().string());
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              home.path() / "Library/Application Support/BrenvoAudio/Models/parakeet-ctc-0.6b-coreml");
    const auto configuration = CtcModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST(CtcModelsTest, VocabularyFile) {
    testsupport::TemporaryDirectory folder;
    // A missing file is an error, while a readable file of the wrong shape gives an empty
    // vocabulary, as the cases below show.
    EXPECT_THROW(CtcModels::loadVocabulary(folder.path()), AsrModelsError);
    struct Case {
        std::string json;
        CtcModels::Vocabulary expected;
    };
    // Keys must be whole integers that fit: "+7" becomes 7 and "-3" stays -3, while a leading
    // space, a fraction, letters or an overflowing number drop just that entry. A value that is
    // not a string is stricter and discards the whole map, even the valid "0".
    const Case cases[] = {
        {R"({"0": "a", "1": "b"})", {{0, "a"}, {1, "b"}}},
        {R"({"+7": "p", "-3": "m", " 1": "x", "1.5": "y", "a1": "z", "99999999999999999999": "big"})",
         {{7, "p"}, {-3, "m"}}},
        {R"({"0": "a", "1": 5})", {}},  // one value that is not a string: no vocabulary
        {R"(["a", "b"])", {}},
    };
    for (const Case& c : cases) {
        testsupport::writeFile(folder.path() / "vocab.json", c.json);
        EXPECT_EQ(CtcModels::loadVocabulary(folder.path()), c.expected) << c.json;
    }
    // Text that is not JSON at all throws instead of giving an empty vocabulary. The exception's
    // type is left open.
    testsupport::writeFile(folder.path() / "vocab.json", "{broken");
    EXPECT_ANY_THROW(CtcModels::loadVocabulary(folder.path()));
}

TEST(CtcModelsTest, LoadsFromTheCacheAndDirectly) {
    vocabularytests::CtcHome home;
    EXPECT_TRUE(CtcModels::modelsExist(home.modelFolder()));
    const CtcModels models = home.load();
    // The blank id comes right after the last vocabulary id, so it equals the vocabulary size.
    EXPECT_EQ(models.vocabulary.size(), static_cast<std::size_t>(testsupport::ctcBlankId()));
    EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
    EXPECT_NE(models.encoder.modelDescription().output("ctc_head_raw_output"), nullptr);
    const CtcModels direct = CtcModels::loadDirect(home.modelFolder(), CtcModelVariant::ctc110m);
    EXPECT_EQ(direct.vocabulary, models.vocabulary);
    // A compiled model is a folder, hence the recursive removal. The error must name the missing
    // model, here the encoder.
    fs::remove_all(home.modelFolder() / "AudioEncoder.mlmodelc");
    try {
        CtcModels::loadDirect(home.modelFolder(), CtcModelVariant::ctc110m);
        ADD_FAILURE() << "loaded without an encoder";
    } catch (const AsrModelsError& error) {
        EXPECT_THAT(error.what(), HasSubstr("ASR model 'AudioEncoder' not found at: "));
    }
}

// Gives each test an empty home folder and a fake hub serving one complete ctc110m repository, so
// downloads use neither the real cache nor the real registry.
class CtcDownloadTest : public ::testing::Test {
protected:
    CtcDownloadTest() {
        environment_.set("HOME", home_.path().string());
        testsupport::writeCtcRepository(served_.path() / "repo");
        hub_.serveRepository(repo(CtcModelVariant::ctc110m).remotePath(), served_.path() / "repo");
        environment_.set("REGISTRY_URL", hub_.baseURL());
    }
    // Counts add up over the whole test, so each later expectation is a running total and not the
    // number since the last call.
    std::size_t fetches(const std::string& file) const {
        return hub_.count(testsupport::FakeModelHub::filePath(repo(CtcModelVariant::ctc110m).remotePath(), file));
    }
    // Members are destroyed in reverse order, so the served folder is still there until the hub
    // that reads from it is gone.
    testsupport::TemporaryDirectory home_, served_;
    testsupport::ScopedEnvironment environment_;
    testsupport::FakeModelHub hub_;
};

TEST_F(CtcDownloadTest, DownloadsThenReusesThenRepairsAMissingVocabulary) {
    const fs::path folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    EXPECT_EQ(folder, CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    EXPECT_EQ(fetches("vocab.json"), 1u);
    CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    EXPECT_EQ(fetches("vocab.json"), 1u);  // already present: nothing fetched

    // Models without their vocabulary: fetch what is missing, so a later load works.
    fs::remove(folder / "vocab.json");
    // The vocabulary counts as part of the models: losing it alone makes the set incomplete, which
    // is what triggers the next fetch.
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    EXPECT_EQ(fetches("vocab.json"), 2u);
    EXPECT_NO_THROW(CtcModels::load(folder, CtcModelVariant::ctc110m));

    // force: removed and fetched again.
    CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true);
    EXPECT_EQ(fetches("vocab.json"), 3u);
    // Two fetches, from the first download and the forced one: the repair in between took only the
    // vocabulary and left the models that were present.
    EXPECT_EQ(fetches("MelSpectrogram.mlmodelc/model.pt"), 2u);
}

TEST_F(CtcDownloadTest, ACustomTargetReturnsWhereTheFilesAre) {
    const fs::path target = home_.path() / "elsewhere" / "my-ctc";
    const fs::path folder = CtcModels::download(target, CtcModelVariant::ctc110m, false);
    // The last component of the target is replaced by the repository's folder name, so "my-ctc"
    // does not appear in the result. Callers must use the returned path to find the files.
    EXPECT_EQ(folder, home_.path() / "elsewhere" / "parakeet-ctc-110m-coreml");
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    // Given the same target, this finds the files already downloaded. The count of two further
    // down, one initial and one forced, shows that nothing was fetched here.
    const CtcModels models = CtcModels::downloadAndLoad(target, CtcModelVariant::ctc110m);
    EXPECT_FALSE(models.vocabulary.empty());

    // force renews the files where they live and leaves the caller's own files alone.
    testsupport::writeFile(target / "notes.txt", "mine");
    // One note goes into the folder the caller named and one into the folder actually used,
    // because a forced download could wipe either.
    testsupport::writeFile(folder / "notes.txt", "mine too");
    // The file is present but unreadable, so the load after the forced download succeeds only if
    // the vocabulary was really replaced.
    testsupport::writeFile(folder / "vocab.json", "{broken");
    EXPECT_ANY_THROW(CtcModels::load(folder, CtcModelVariant::ctc110m));
    EXPECT_EQ(CtcModels::download(target, CtcModelVariant::ctc110m, true), folder);
    EXPECT_EQ(fetches("vocab.json"), 2u);
    EXPECT_EQ(fetches("MelSpectrogram.mlmodelc/model.pt"), 2u);
    EXPECT_FALSE(CtcModels::load(folder, CtcModelVariant::ctc110m).vocabulary.empty());
    EXPECT_TRUE(fs::exists(target / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

TEST(CtcTokenizerTest, ErrorsAndEncoding) {
    testsupport::TemporaryDirectory folder;
    // Loads afresh on each call, so each message reflects the files as they are at that moment.
    // The "loaded" result makes an unexpected success show up as a mismatched string.
    auto description = [&]() -> std::string {
        try {
            CtcTokenizer::load(folder.path());
        } catch (const CtcTokenizer::Error& error) {
            return error.what();
        }
        return "loaded";
    };
    // Both files are missing here, and the message names tokenizer.json: it is checked before the
    // configuration file.
    EXPECT_EQ(description(), "tokenizer.json not found at " + folder.path().string());
    testsupport::writeFile(folder.path() / "tokenizer.json", testsupport::ctcTokenizerJSON());
    EXPECT_EQ(description(), "Missing required file 'tokenizer_config.json' in " + folder.path().string());
    testsupport::writeFile(folder.path() / "tokenizer_config.json", "{}");
    // With both files in place, loading gets as far as the model type, which is refused even
    // though the JSON is valid.
    testsupport::writeFile(folder.path() / "tokenizer.json", R"({"model": {"type": "WordPiece", "vocab": {}}})");
    EXPECT_EQ(description(),
              "Failed to initialize HuggingFace tokenizer: tokenizer.json: unsupported model type 'WordPiece'");
    EXPECT_EQ(CtcTokenizer::Error::applicationSupportNotFound().what(),
              std::string("Application Support directory not found"));

    testsupport::writeFile(folder.path() / "tokenizer.json", testsupport::ctcTokenizerJSON());
    const auto tokenizer = CtcTokenizer::load(folder.path());
    EXPECT_TRUE(tokenizer->encode("").empty());
    // The capital K gives the ids of the lower-case word, so case is folded before encoding.
    EXPECT_EQ(tokenizer->encode("Kavel"), testsupport::ctcIds("kavel"));  // no special tokens around it

    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment environment;
    // Loading without a folder looks in the default cache under HOME, which is empty here, so the
    // error names the ctc110m folder.
    environment.set("HOME", home.path().string());
    try {
        CtcTokenizer::load();
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
        EXPECT_THAT(error.what(), HasSubstr("parakeet-ctc-110m-coreml"));
    }
}

TEST(CtcTokenizerTest, MalformedFlagsAreInitializationFailures) {
    testsupport::TemporaryDirectory folder;
    testsupport::writeFile(folder.path() / "tokenizer_config.json", "{}");
    const nlohmann::json unigram = nlohmann::json::parse(testsupport::ctcTokenizerJSON());
    nlohmann::json bpe = unigram;
    // Only the model section is swapped; the rest of the definition is shared. This is a tiny BPE
    // model, whose one merge joins "a" and "b" into "ab".
    bpe["model"] = {{"type", "BPE"}, {"vocab", {{"a", 0}, {"b", 1}, {"ab", 2}}}, {"merges", {"a b"}}};
    // None of these is a JSON boolean, though some look close: a string, a number, an array
    // holding true, and null. Each must be refused, not converted or treated as absent.
    const nlohmann::json badValues[] = {"true", 1, nlohmann::json::array({true}), nullptr};
    const std::pair<const nlohmann::json*, const char*> flags[] = {
        {&unigram, "byte_fallback"}, {&bpe, "byte_fallback"}, {&bpe, "fuse_unk"}};
    for (const auto& [base, flag] : flags) {
        for (const nlohmann::json& bad : badValues) {
            // A fresh copy for each round, so one flag's bad value cannot cause the failure
            // expected of another.
            nlohmann::json definition = *base;
            definition["model"][flag] = bad;
            SCOPED_TRACE(definition["model"].dump());
            testsupport::writeFile(folder.path() / "tokenizer.json", definition.dump());
            try {
                CtcTokenizer::load(folder.path());
                ADD_FAILURE() << "accepted";
            } catch (const CtcTokenizer::Error& error) {
                EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::initializationFailed);
                EXPECT_THAT(error.what(), HasSubstr("Failed to initialize HuggingFace tokenizer: "));
                // The message must name the flag, which rules out a failure for some unrelated
                // reason.
                EXPECT_THAT(error.what(), HasSubstr(flag));
            } catch (const std::exception& error) {
                // Reached when something other than the tokenizer's own error gets out, such as a
                // type error from the JSON library. A caller catching only CtcTokenizer::Error
                // would miss it.
                ADD_FAILURE() << "escaped as " << error.what();
            }
            // Nothing but the flag's value changes from the definition just refused, which ties
            // the refusal to that value.
            definition["model"][flag] = true;  // a real flag loads
            testsupport::writeFile(folder.path() / "tokenizer.json", definition.dump());
            EXPECT_NO_THROW(CtcTokenizer::load(folder.path()));
        }
    }
}

}  // namespace
}  // namespace brenvo
