// The phoneme vocabulary, the voice-file downloads and the voice embeddings.
#include "KokoroFixtures.h"

#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisContext.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroVocabulary.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroVoiceEmbeddings.h"
#include "BrenvoAudio/TTS/Kokoro/TtsResourceDownloader.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <cmath>

namespace {

using brenvo::KokoroVocabulary;
using brenvo::TTSError;
using testing::HasSubstr;
using testing::StartsWith;
namespace ks = brenvo::KokoroSynthesizer;

const std::string repo = "BrenvoInference/kokoro-82m-coreml";

// Returns the message of the exception, or an empty string when the call succeeds, so comparing
// with an expected message also fails if nothing was thrown.
std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Gives each test a fresh folder and an unloaded vocabulary. The root is declared before the
// vocabulary because the vocabulary's callback reads it, and members are destroyed in reverse
// order.
class VocabularyFile : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory root;
    KokoroVocabulary vocabulary{[this] { return root.path(); }};
    std::filesystem::path file() const { return root.path() / "Models/kokoro/vocab_index.json"; }
    void write(const std::string& text) { testsupport::writeFile(file(), text); }
};

TEST_F(VocabularyFile, IntegerAndGenericMaps) {
    write(R"({"vocab": {"a": 1, "b": 2}, "other": true})");
    testsupport::LogRecorder log;
    EXPECT_EQ(vocabulary.getVocabulary(), (KokoroVocabulary::Map{{"a", 1}, {"b", 2}}));
    EXPECT_TRUE(
        log.contains("KokoroVocabulary", platform::LogType::info, "Loaded 2 vocabulary entries from integer map"));
    std::filesystem::remove(file());
    EXPECT_EQ(vocabulary.getVocabulary().size(), 2u);  // loaded once: the file is not read again

    // A new object is needed since the first one keeps its map once loaded.
    KokoroVocabulary generic([this] { return root.path(); });
    // One value that is not an integer switches to the generic reading. Numbers are then cut
    // toward zero, 2.9 to 2 and -2.9 to -2, and text and null entries are left out, so 3 of the 5
    // remain.
    write(R"({"vocab": {"a": 1, "t": "x", "f": 2.9, "n": -2.9, "z": null}})");
    EXPECT_EQ(generic.getVocabulary(), (KokoroVocabulary::Map{{"a", 1}, {"f", 2}, {"n", -2}}));
    EXPECT_TRUE(
        log.contains("KokoroVocabulary", platform::LogType::info, "Loaded 3 vocabulary entries from generic map"));

    KokoroVocabulary empty([this] { return root.path(); });
    // An empty map is a valid vocabulary, not a format error.
    write(R"({"vocab": {}})");
    EXPECT_TRUE(empty.getVocabulary().empty());
}

TEST_F(VocabularyFile, MalformedFilesFailAndStayUnloaded) {
    // All cases go through the same object, so each must leave it unloaded for the next file to be
    // read. A "vocab" of the wrong type is reported just like a missing one.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[1, 2]", "Processing failed: Unexpected Kokoro vocabulary format"},
        {"not json", "Processing failed: Unexpected Kokoro vocabulary format"},
        {R"({"tokens": {}})", "Processing failed: Missing 'vocab' key in Kokoro vocabulary"},
        {R"({"vocab": [1]})", "Processing failed: Missing 'vocab' key in Kokoro vocabulary"}};
    for (const auto& [text, message] : cases) {
        write(text);
        EXPECT_EQ(errorText([&] { vocabulary.getVocabulary(); }), message) << text;
    }
    // After four failures a good file loads normally, so a failure is not remembered.
    write(R"({"vocab": {"a": 5}})");
    EXPECT_EQ(vocabulary.getVocabulary().at("a"), 5);
}

TEST_F(VocabularyFile, MissingFileIsFetchedAndAFailedFetchIsRetried) {
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment env;
    env.set("REGISTRY_URL", hub.baseURL());
    const auto path = testsupport::FakeModelHub::filePath(repo, "vocab_index.json");
    // The first request gets a 503 and the next one the vocabulary. A single call does not retry
    // by itself: the first throws, the second succeeds, two requests in all.
    hub.respond(path, 503, "", 1);
    hub.respond(path, 200, R"({"vocab": {"q": 9}})");
    try {
        vocabulary.getVocabulary();
        ADD_FAILURE() << "expected a download failure";
    } catch (const TTSError& e) {
        EXPECT_EQ(e.errorCase(), TTSError::Case::downloadFailed);
        EXPECT_THAT(
            e.what(),
            StartsWith("Download failed: Failed to obtain Kokoro vocabulary: Unexpected response (status 503)"));
    }
    // Nothing may be left on disk by the failed fetch, or the next call would read that instead of
    // asking the hub again.
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(vocabulary.getVocabulary().at("q"), 9);
    EXPECT_EQ(hub.count(path), 2u);
}

// Points the registry at a local hub that serves a folder the tests fill afterwards. The cached
// files, by contrast, land in the HOME shared by the whole test program and outlive a test, so
// every test needs voice ids of its own.
class VoiceDownloads : public ::testing::Test {
protected:
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment env;
    testsupport::TemporaryDirectory served;
    VoiceDownloads() {
        env.set("REGISTRY_URL", hub.baseURL());
        hub.serveRepository(repo, served.path());
    }
    std::filesystem::path cached(const std::string& voice) const {
        return kokorotests::kokoroFolder() / "voices" / (voice + ".json");
    }
};

TEST_F(VoiceDownloads, FetchesIntoTheVoicesFolderOnce) {
    testsupport::writeFile(served / "voices/dl_bella.json", "[1, 2]");
    testsupport::LogRecorder log;
    EXPECT_EQ(brenvo::TtsResourceDownloader::downloadVoiceEmbedding("dl_bella"),
              (std::vector<uint8_t>{'[', '1', ',', ' ', '2', ']'}));
    // downloadVoiceEmbedding only hands back the bytes; writing the file is left to
    // ensureVoiceEmbedding.
    EXPECT_FALSE(std::filesystem::exists(cached("dl_bella")));
    EXPECT_EQ(hub.count(testsupport::FakeModelHub::filePath(repo, "voices/dl_bella.json")), 1u);

    // The single 404 goes ahead of the served file. The first ensure must throw and leave no file
    // behind, so that the second one fetches again and gets the real content.
    hub.respond(testsupport::FakeModelHub::filePath(repo, "voices/dl_bella.json"), 404, "", 1);
    EXPECT_THROW(brenvo::TtsResourceDownloader::ensureVoiceEmbedding("dl_bella"), TTSError);
    EXPECT_FALSE(std::filesystem::exists(cached("dl_bella")));
    brenvo::TtsResourceDownloader::ensureVoiceEmbedding("dl_bella");
    EXPECT_EQ(testsupport::readFile(cached("dl_bella")), "[1, 2]");
    EXPECT_EQ(log.count("TtsResourceDownloader", platform::LogType::info, "Voice embedding cached: dl_bella"), 1);

    // Clears the record so that the emptiness check below covers only the two calls that follow.
    hub.clearRequests();
    testsupport::writeFile(cached("dl_empty"), "");
    brenvo::TtsResourceDownloader::ensureVoiceEmbedding("dl_empty");  // present, even empty: untouched
    brenvo::TtsResourceDownloader::ensureVoiceEmbedding("dl_bella");
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(testsupport::readFile(cached("dl_empty")), "");
}

TEST_F(VoiceDownloads, IdsAreEncodedInTheAddress) {
    // Each id holds a character with a meaning of its own in a URL: unencoded, "?" would start a
    // query and "#" a fragment. The file holds the id's length, so "dl_odd?x" is served as [8].
    for (const std::string voice : {"dl_odd?x", "dl_hash#1", "dl_50%", "dl_sp ace"}) {
        testsupport::writeFile(served / ("voices/" + voice + ".json"), "[" + std::to_string(voice.size()) + "]");
        brenvo::TtsResourceDownloader::ensureVoiceEmbedding(voice);
        EXPECT_EQ(testsupport::readFile(cached(voice)), "[" + std::to_string(voice.size()) + "]") << voice;
        EXPECT_EQ(hub.count(testsupport::FakeModelHub::filePath(repo, "voices/" + voice + ".json")), 1u) << voice;
    }
}

TEST_F(VoiceDownloads, RejectionsAndBadIds) {
    const std::string message = errorText([] { brenvo::TtsResourceDownloader::downloadVoiceEmbedding("dl_missing"); });
    EXPECT_EQ(message,
              "Model Voice embedding JSON unavailable for dl_missing: Unexpected response (status 404) while "
              "downloading dl_missing voice embedding JSON not found");
    // Used as a file name, these ids would leave the voices folder or name a folder. Both
    // functions must refuse them before any request goes out, which the count at the end confirms.
    for (const std::string bad : {"../x", "a/b", ".", ".."}) {
        EXPECT_THROW(brenvo::TtsResourceDownloader::ensureVoiceEmbedding(bad), TTSError) << bad;
        EXPECT_THROW(brenvo::TtsResourceDownloader::downloadVoiceEmbedding(bad), TTSError) << bad;
    }
    EXPECT_EQ(hub.countWithPrefix("/" + repo + "/resolve/main/voices/"), 1u);  // only dl_missing reached the hub
}

// Pins down which list is taken from a voice file. A bare array is used directly. In an object the
// order is "embedding", then the voice's own id, then the largest numeric key not above the count,
// then the first usable list. No usable list gives no value, which differs from the empty vector
// that "[]" gives.
TEST(VoiceVectors, SelectionRules) {
    const auto parse = [](const std::string& text, int64_t count) {
        return ks::parseVoiceEmbeddingVector(nlohmann::json::parse(text), "vx", count);
    };
    EXPECT_EQ(parse("[1, 2.5]", 3), (std::vector<float>{1.0f, 2.5f}));
    EXPECT_EQ(parse("[]", 3), std::vector<float>{});
    EXPECT_EQ(parse(R"({"embedding": [1], "60": [2], "vx": [3]})", 60), std::vector<float>{1.0f});
    EXPECT_EQ(parse(R"({"vx": [3], "60": [2]})", 60), std::vector<float>{3.0f});
    // "+240" counts as the number 240, and the member "x" is passed over because it holds no list.
    const std::string numbered = R"({"60": [60], "120": [120], "+240": [240], "x": "text"})";
    EXPECT_EQ(parse(numbered, 120), std::vector<float>{120.0f});
    // 200 has no key of its own, so the nearest one below it, 120, is taken; 500 ends at 240 in
    // the same way.
    EXPECT_EQ(parse(numbered, 200), std::vector<float>{120.0f});
    EXPECT_EQ(parse(numbered, 500), std::vector<float>{240.0f});
    const auto low = parse(numbered, 30);  // every key above the count: the first list member
    ASSERT_TRUE(low.has_value());
    // Only the size is checked, as which member comes first depends on the object's ordering; each
    // list here holds one value.
    EXPECT_EQ(low->size(), 1u);
    // Lists of lists are not searched for a vector, and in the next case one text element spoils
    // the whole list.
    EXPECT_FALSE(parse(R"({"rows": [[1, 2], [3, 4]]})", 3).has_value());
    EXPECT_FALSE(parse(R"([1, "two"])", 3).has_value());
    // Values beyond the float range make a list unusable; the largest float itself is kept.
    EXPECT_FALSE(parse("[1, 1e39]", 3).has_value());
    // The exact key 60 is skipped because its value does not fit a float. No other key is at or
    // below 60, so the fallback takes 120 although it lies above the count.
    EXPECT_EQ(parse(R"({"60": [-1e300], "120": [2]})", 60), std::vector<float>{2.0f});
    EXPECT_EQ(parse("[3.4028234663852886e38]", 3), std::vector<float>{std::numeric_limits<float>::max()});
    EXPECT_FALSE(parse(R"({"a": 1, "b": "c"})", 3).has_value());
}

TEST(VoiceVectors, CandidatesLookInTheWorkingDirectoryFirst) {
    const auto c = ks::candidateVoiceEmbeddingURLs("af_x", "/w", "/v");
    EXPECT_EQ(c, (std::vector<std::filesystem::path>{"/w/voices/af_x.json", "/w/af_x.json", "/v/af_x.json"}));
}

class VoiceEmbeddings : public ::testing::Test {
protected:
    std::filesystem::path voiceFile(const std::string& voice) const {
        return kokorotests::kokoroFolder() / "voices" / (voice + ".json");
    }
};

TEST_F(VoiceEmbeddings, ResolvesChecksAndCaches) {
    // This file goes into the shared cache folder, so the voice is found on disk and no download
    // is needed.
    testsupport::writeFile(voiceFile("ve_flat"), testsupport::flatVoiceJson(8, 1.0f));
    testsupport::LogRecorder log;
    const auto data = ks::fetchVoiceEmbeddingData("ve_flat", 12, 8);
    EXPECT_EQ(data.voiceID, "ve_flat");
    ASSERT_EQ(data.vector.size(), 8u);
    EXPECT_EQ(data.vector[1], 1.125f);
    // Recomputes the norm as the square root of the summed squares, to compare with the stored
    // one.
    float sum = 0;
    for (float v : data.vector) sum += v * v;
    EXPECT_FLOAT_EQ(data.l2Norm, std::sqrt(sum));
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::debug,
                             "Reusing cached voice embedding: ve_flat, dim=8, l2norm="));

    std::filesystem::remove(voiceFile("ve_flat"));  // decoded once per process
    EXPECT_EQ(ks::fetchVoiceEmbeddingData("ve_flat", 40, 8).vector, data.vector);

    // The length is checked on every fetch, even for a vector already in memory: 8 values are held
    // and 4 are asked for. A wrong length is an error and does not lead to the fallback voice.
    EXPECT_EQ(errorText([] { ks::fetchVoiceEmbeddingData("ve_flat", 12, 4); }),
              "Model Voice embedding for ve_flat has unexpected length (expected 4, got 8) not found");
}

// Three ways to have no vector: no file anywhere, a file without a usable list, and an id that
// contains a path. The registry points at a closed port, so the missing voice cannot be
// downloaded, and all three end at the fixture's af_heart, whose first value is 0.5.
TEST_F(VoiceEmbeddings, FallsBackToTheRecommendedVoice) {
    testsupport::LogRecorder log;
    testsupport::writeFile(voiceFile("ve_rows"), R"({"rows": [[1, 2]]})");
    for (const std::string voice : {"ve_nowhere", "ve_rows", "../ve_escape"}) {
        const auto data = ks::fetchVoiceEmbeddingData(voice, 10, 8);
        EXPECT_EQ(data.voiceID, "af_heart") << voice;
        EXPECT_EQ(data.vector[0], 0.5f);
        EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::error,
                                 "Voice embedding for " + voice + " not found; falling back to af_heart"));
    }
    EXPECT_TRUE(log.contains("KokoroSynthesizer", platform::LogType::error,
                             "Voice embedding payload lacked usable vector for ve_rows at "));
}

TEST_F(VoiceEmbeddings, EmptyEntriesTouchNothingAndSharedCountsFetchOnce) {
    // Without entries the result is an empty map even for a voice that exists nowhere; nothing is
    // thrown.
    EXPECT_TRUE(ks::prepareVoiceEmbeddingCache("ve_absent_everywhere", {}, 8).empty());
    std::vector<ks::ChunkEntry> entries(3);
    // The map is keyed by the number of input ids. These entries have 3, 3 and 2 ids, so the first
    // two share a key and two embeddings remain.
    entries[0].inputIds = {0, 1, 0};
    entries[1].inputIds = {0, 2, 0};
    entries[2].inputIds = {0, 0};
    const auto map = ks::prepareVoiceEmbeddingCache("af_heart", entries, 8);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.count(3) && map.count(2));
}

TEST(VoiceEmbeddingInput, NeedsAModelCacheContext) {
    // Called outside withModelCache, the function throws instead of making a cache of its own.
    EXPECT_EQ(errorText([] { ks::loadVoiceEmbedding("af_heart", 5); }),
              std::string("Processing failed: ") + ks::modelCacheContextMessage);
    auto cache = std::make_shared<brenvo::KokoroModelCache>();
    const auto array = ks::withModelCache(cache, [] { return ks::loadVoiceEmbedding("af_heart", 5); });
    // One row of 8 values, the shape in which a single chunk's voice is handed to the model.
    EXPECT_EQ(array.shape(), (std::vector<int64_t>{1, 8}));
    EXPECT_EQ(array.dataType(), platform::ml::ArrayDataType::float32);
    EXPECT_EQ(array.floatValue(2), 0.75f);
}

}  // namespace
