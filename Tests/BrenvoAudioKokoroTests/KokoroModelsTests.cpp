// The model store and cache, the input checks and the token ids and variant choice.
#include "KokoroFixtures.h"

#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelUtilities.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisContext.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroTokenIds.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using brenvo::KokoroModelCache;
using brenvo::TTSError;
using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using Variant = brenvo::ModelNames::TTS::Variant;
namespace ks = brenvo::KokoroSynthesizer;

// Checks the steps that lead up to a prediction: text is cleaned and its words are looked up,
// phonemes become ids with a zero at both ends, and the id count picks the 5 s or the 15 s model.
// The capacities behind that choice come from the input shapes of models held in a cache, which
// must be bound to the current context before the helpers can use it. Some tests use the default
// cache, while others write small models to temporary directories to choose shapes and failures.
// thrownMessage returns an empty string if nothing was thrown, so a missing error fails the
// comparison.
std::string thrownMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Writes and loads a model whose two input shapes are the caller's. Its forward ignores the
// inputs, because the tests read the description and never run a prediction. Calls may share a
// directory, since each model is inspected before the next one is written.
platform::ml::Model shapedModel(const std::filesystem::path& dir, std::vector<int64_t> ids, std::vector<int64_t> ref) {
    testsupport::TestModel m;
    m.name = "Shaped";
    m.description.inputs = {FeatureDescription::multiArray("input_ids", ArrayDataType::int32, std::move(ids)),
                            FeatureDescription::multiArray("ref_s", ArrayDataType::float32, std::move(ref))};
    m.description.outputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {1})};
    m.torchScript = R"(
def forward(self, input_ids: Tensor, ref_s: Tensor) -> Dict[str, Tensor]:
    return {"audio": torch.zeros([1])}
)";
    return platform::ml::Model::load(testsupport::writeCompiledModel(dir, m));
}

TEST(ModelInputSizes, ReadTheLastDimensionOrFallBack) {
    testsupport::TemporaryDirectory dir;
    // A two-dimensional shape gives its last dimension, here 128. A one-dimensional shape is not
    // read at all: {128} yields the fallback of 124.
    EXPECT_EQ(ks::inferTokenLength(shapedModel(dir.path(), {1, 128}, {1, 256})), 128);
    EXPECT_EQ(ks::inferTokenLength(shapedModel(dir.path(), {128}, {256})), 124);
    // The embedding width follows the same pattern with a fallback of 256, which also covers a
    // last dimension of zero or below, as a flexible or unset size would give.
    EXPECT_EQ(ks::refDim(shapedModel(dir.path(), {1, 128}, {1, 32})), 32);
    EXPECT_EQ(ks::refDim(shapedModel(dir.path(), {1, 128}, {256})), 256);
    EXPECT_EQ(ks::refDim(shapedModel(dir.path(), {1, 128}, {1, 0})), 256);
    EXPECT_EQ(ks::refDim(shapedModel(dir.path(), {1, 128}, {1, -1})), 256);
}

TEST(KokoroModelCache, LoadsBothVariantsOnceFromTheCache) {
    testsupport::LogRecorder log;
    KokoroModelCache cache;
    cache.loadModelsIfNeeded();
    // The names are sorted as text, which puts "15s" before "5s".
    EXPECT_TRUE(log.contains("KokoroModelCache", platform::LogType::info, "Kokoro models ready: [15s, 5s]"));
    EXPECT_TRUE(log.contains("TtsModels", platform::LogType::info, "Warm-up completed for 15s in "));
    // A second load that did any work would log again, so an unchanged entry count shows that it
    // did none. The empty set asks for no variant.
    const auto before = log.entries().size();
    cache.loadModelsIfNeeded(std::unordered_set<Variant>{});
    EXPECT_EQ(log.entries().size(), before);
    EXPECT_EQ(cache.tokenLength(Variant::fiveSecond), 64);
    EXPECT_EQ(cache.tokenLength(Variant::fifteenSecond), 128);
    EXPECT_EQ(cache.referenceEmbeddingDimension(), 8);
}

TEST(KokoroModelCache, BaseFolderLoadsOnlyTheAskedVariant) {
    testsupport::TemporaryDirectory base;
    // The cache looks for its models in Models/kokoro below the base folder it is given.
    const auto kokoro = base.path() / "Models/kokoro";
    testsupport::SyntheticKokoro five;
    // 48 and 6 differ from the 64 and 8 of the default models, so the values read back below can
    // have come from this folder alone.
    five.tokens = 48;
    five.refDim = 6;
    testsupport::writeKokoroModel(kokoro, five);
    // Empty folders and an empty vocabulary are enough for these assets to count as present, which
    // keeps the load from turning to the hub.
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"})
        std::filesystem::create_directories(kokoro / name);
    testsupport::writeFile(kokoro / "g2p_vocab.json", "{}");
    KokoroModelCache cache(base.path());
    EXPECT_EQ(cache.tokenLength(Variant::fiveSecond), 48);  // no 15 s folder needed
    EXPECT_EQ(cache.referenceEmbeddingDimension(), 6);
    // The 15 s variant is not there and the hub is unreachable: the error passes through.
    EXPECT_ANY_THROW(cache.model(Variant::fifteenSecond));
    // The failed load must leave the variant that was already loaded usable.
    EXPECT_EQ(cache.tokenLength(Variant::fiveSecond), 48);
}

TEST(KokoroModelCache, PreloadedModelsNeedNoDownload) {
    testsupport::TemporaryDirectory dir;
    testsupport::SyntheticKokoro five;
    // A width of 5 tells this model from the default ones, whose width is 8.
    five.refDim = 5;
    brenvo::TtsModels models({{Variant::fiveSecond, testsupport::loadKokoroModel(dir.path(), five)}});
    testsupport::TemporaryDirectory empty;
    KokoroModelCache cache(empty.path());  // nothing under this base: a download would fail
    testsupport::LogRecorder log;
    cache.registerPreloadedModels(models);
    // Registering takes the models as they are: it logs neither a load nor a warm-up.
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(cache.referenceEmbeddingDimension(), 5);
    // The same path means that the cache hands out the registered model and not a copy loaded from
    // elsewhere.
    EXPECT_EQ(cache.model(Variant::fiveSecond).path(), models.model(Variant::fiveSecond)->path());
    EXPECT_EQ(models.availableVariants(), (std::unordered_set<Variant>{Variant::fiveSecond}));
}

TEST(TtsModelsDownload, FetchesFromTheHubAndWarmsUpEvenAFailingModel) {
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment env;
    env.set("REGISTRY_URL", hub.baseURL());
    testsupport::TemporaryDirectory served, base;
    testsupport::SyntheticKokoro fifteen;
    // The name becomes the model's folder name, by which the 15 s variant is found.
    fifteen.name = "kokoro_21_15s";
    fifteen.failing = true;
    testsupport::writeKokoroModel(served.path(), fifteen);
    // A hub lists files, not folders, so each of these folders needs at least one file to be
    // downloaded at all.
    testsupport::writeFile(served / "G2PEncoder.mlmodelc/coremldata.bin", "{}");
    testsupport::writeFile(served / "G2PDecoder.mlmodelc/coremldata.bin", "{}");
    testsupport::writeFile(served / "g2p_vocab.json", "{}");
    hub.serveRepository("BrenvoInference/kokoro-82m-coreml", served.path());
    testsupport::LogRecorder log;
    const auto models = brenvo::TtsModels::download(std::unordered_set<Variant>{Variant::fifteenSecond}, base.path());
    EXPECT_NE(models.model(Variant::fifteenSecond), nullptr);
    // A variant that was not asked for is a null pointer, not an error.
    EXPECT_EQ(models.model(Variant::fiveSecond), nullptr);
    EXPECT_TRUE(std::filesystem::exists(base.path() / "Models/kokoro/kokoro_21_15s.mlmodelc/model.pt"));
    // Warm-up is best effort: a failing prediction is logged, the completion line still follows
    // and the model stays in the result.
    EXPECT_TRUE(log.contains("TtsModels", platform::LogType::error, "Warm-up prediction failed for variant 15s: "));
    EXPECT_TRUE(log.contains("TtsModels", platform::LogType::info, "Warm-up completed for 15s in "));
}

TEST(InputChecks, SanitizeInput) {
    // Bracket characters go but the words inside them stay; runs of white space shrink to one
    // space and the ends are trimmed.
    EXPECT_EQ(ks::sanitizeInput("  Hello (world) [there]  "), "Hello world there");
    EXPECT_EQ(ks::sanitizeInput("one\t\ttwo\n\n\nthree"), "one two three");
    EXPECT_EQ(ks::sanitizeInput("{a}"), "a");
    // Emptiness is tested twice, with a message for each: once on the text as given, and again
    // after the brackets are gone, when " ( ) [ ]\n{} " has nothing but white space left.
    EXPECT_EQ(thrownMessage([] { ks::sanitizeInput(" \n\t "); }), "Processing failed: Input text is empty");
    EXPECT_EQ(thrownMessage([] { ks::sanitizeInput(" ( ) [ ]\n{} "); }),
              "Processing failed: Input text is empty after stripping parentheses");
}

TEST(InputChecks, ContextsAreRequired) {
    const std::string cacheMessage = std::string("Processing failed: ") + ks::modelCacheContextMessage;
    const std::string assetsMessage = std::string("Processing failed: ") + ks::lexiconAssetsContextMessage;
    // Outside a binding each of these helpers must fail with the message for its missing context
    // instead of reaching for a global default.
    EXPECT_EQ(thrownMessage([] { ks::loadModel(); }), cacheMessage);
    EXPECT_EQ(thrownMessage([] { ks::model(Variant::fiveSecond); }), cacheMessage);
    EXPECT_EQ(thrownMessage([] { ks::capacities(std::nullopt); }), cacheMessage);
    EXPECT_EQ(thrownMessage([] { ks::tokenBudget(Variant::fiveSecond); }), cacheMessage);
    EXPECT_EQ(thrownMessage([] { ks::ensureRequiredFiles(); }), assetsMessage);

    auto outer = std::make_shared<KokoroModelCache>();
    auto inner = std::make_shared<KokoroModelCache>();
    // Bindings nest. The inner cache hides the outer one, and leaving by an exception has to
    // restore the outer one just as a normal return does; otherwise later work would run on the
    // wrong cache.
    ks::withModelCache(outer, [&] {
        EXPECT_EQ(ks::Context::current().modelCache, outer);
        EXPECT_THROW(ks::withModelCache(inner,
                                        [&]() -> int {
                                            EXPECT_EQ(ks::Context::current().modelCache, inner);
                                            throw std::runtime_error("inner");
                                        }),
                     std::runtime_error);
        EXPECT_EQ(ks::Context::current().modelCache, outer);
        return 0;
    });
    EXPECT_EQ(ks::Context::current().modelCache, nullptr);
}

TEST(InputChecks, DictionaryCoverage) {
    // The coverage check looks words up in this dictionary, so it is loaded first.
    ks::loadSimplePhonemeDictionary();
    // Neither the curly apostrophe nor the free-standing dash may turn a known word into an
    // unknown one.
    ks::validateTextHasDictionaryCoverage("Hello, world! It\u2019s the mat \u2014 sat.");
    testsupport::ScopedEnvironment env;
    // With CI set, an unknown word only brings a warning, so the variable has to be absent for the
    // error to appear.
    env.unset("CI");
    std::string words;
    // Letters fall while numbers rise (zzt0, zzs1, ... zzm7, zzl8), so sorting reverses the order
    // of scanning. That separates "sort the first eight, then show five" from "sort everything".
    for (int i = 0; i < 20; ++i)
        words += " zz" + std::string(1, static_cast<char>('t' - i % 20 + 0)) + std::to_string(i);
    const std::string message = thrownMessage([&] { ks::validateTextHasDictionaryCoverage("hello" + words); });
    // Five of the first eight unknown words, sorted; "zzl8" would sort first, but scanning stopped before it.
    EXPECT_THAT(message, testing::StartsWith("Processing failed: G2P models unavailable but required for OOV words "
                                             "(zzm7, zzn6, zzo5, zzp4, zzq3): "));
    // Having the variable set is enough; it needs no content.
    env.set("CI", "");
    EXPECT_NO_THROW(ks::validateTextHasDictionaryCoverage("hello zzunknown"));
}

TEST(InputChecks, DirectorySize) {
    testsupport::TemporaryDirectory dir;
    // A missing folder has size 0 and does not throw.
    EXPECT_EQ(ks::directorySize(dir / "missing"), 0);
    // The file's ten bytes are the whole sum; the empty subfolder adds nothing.
    testsupport::writeFile(dir / "f/ten.bin", "0123456789");
    std::filesystem::create_directories(dir / "f/empty");
    EXPECT_EQ(ks::directorySize(dir / "f"), 10);
}

TEST(TokenIds, PhonemesToIds) {
    const brenvo::KokoroVocabulary::Map vocab{{"a", 5}, {"b", 6}};
    testsupport::LogRecorder log;
    // An unknown phoneme is logged and skipped, so the list is two longer than the count of known
    // phonemes. No phonemes at all still give the two framing zeros.
    EXPECT_EQ(ks::phonemesToInputIds({"a", "x", "b"}, vocab), (std::vector<int32_t>{0, 5, 6, 0}));
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::error, "Missing phoneme in vocab: 'x'"));
    EXPECT_EQ(ks::phonemesToInputIds({}, vocab), (std::vector<int32_t>{0, 0}));
}

TEST(TokenIds, VariantChoice) {
    const ks::TokenCapacities wide{124, 300};
    testsupport::LogRecorder log;
    // The short model is used up to the lower of 71 and its own capacity: min(71, 124) = 71 here,
    // min(71, 60) = 60 for the narrow pair below.
    EXPECT_EQ(ks::selectVariant(71, std::nullopt, wide), Variant::fiveSecond);
    EXPECT_EQ(ks::selectVariant(72, std::nullopt, wide), Variant::fifteenSecond);
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::defaultType,
                             "Promoting chunk to Kokoro 15s variant: token count 72 exceeds short threshold=71 (short "
                             "capacity=124, long capacity=300)"));
    const ks::TokenCapacities narrow{60, 300};
    EXPECT_EQ(ks::selectVariant(60, std::nullopt, narrow), Variant::fiveSecond);
    EXPECT_EQ(ks::selectVariant(61, std::nullopt, narrow), Variant::fifteenSecond);
    EXPECT_EQ(thrownMessage([&] { ks::selectVariant(301, std::nullopt, narrow); }),
              "Processing failed: Chunk token count 301 exceeds supported capacities (short=60, long=300)");
    // A stated preference is binding: 61 tokens are refused for the 5 s model although the 15 s
    // model has room for them.
    EXPECT_EQ(thrownMessage([&] { ks::selectVariant(61, Variant::fiveSecond, narrow); }),
              "Processing failed: Chunk token count 61 exceeds 5s capacity 60");
    EXPECT_EQ(ks::selectVariant(200, Variant::fifteenSecond, narrow), Variant::fifteenSecond);
}

TEST(TokenIds, EntriesAndCapacities) {
    auto cache = std::make_shared<KokoroModelCache>();
    ks::withModelCache(cache, [] {
        EXPECT_EQ(ks::capacities(std::nullopt), (ks::TokenCapacities{64, 128}));
        // Preferring the 5 s variant sets both capacities to 64, so chunks are not sized for a
        // model that will not be used.
        EXPECT_EQ(ks::capacities(Variant::fiveSecond), (ks::TokenCapacities{64, 64}));
        EXPECT_EQ(ks::tokenBudget(Variant::fifteenSecond), 128);
        return 0;
    });
    // One word, two phonemes and a pause of 250 ms, which the entry has to carry over unchanged.
    brenvo::TextChunk shortChunk{{"ab"}, {"ab"}, {"a", "b"}, 0.0f, 250, "ab"};
    brenvo::TextChunk longChunk;
    // 100 phonemes and the two framing zeros make 102 ids, above min(71, 64) = 64, so this chunk
    // needs the 15 s variant.
    longChunk.phonemes.assign(100, "a");
    longChunk.text = "long";
    const brenvo::KokoroVocabulary::Map vocab{{"a", 1}, {"b", 2}};
    const auto entries = ks::buildChunkEntries({shortChunk, longChunk}, vocab, std::nullopt, {64, 128});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].inputIds, (std::vector<int32_t>{0, 1, 2, 0}));
    EXPECT_EQ(entries[0].templ.variant, Variant::fiveSecond);
    // The target is the full capacity of the chosen variant, not the chunk's own count of 4.
    EXPECT_EQ(entries[0].templ.targetTokens, 64);
    EXPECT_EQ(entries[0].templ.pauseAfterMs, 250);
    EXPECT_EQ(entries[0].templ.wordCount, 1);
    EXPECT_EQ(entries[1].templ.index, 1);
    EXPECT_EQ(entries[1].templ.variant, Variant::fifteenSecond);
    EXPECT_EQ(entries[1].templ.tokenCount, 102);
    EXPECT_EQ(entries[1].templ.targetTokens, 128);
}

}  // namespace
