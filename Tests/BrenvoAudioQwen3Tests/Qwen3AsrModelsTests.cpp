/*
 * Checks how the recogniser's files are located, downloaded, compiled and loaded. Folder tests
 * point HOME at a temporary directory, and the download tests also point the registry at a hub on
 * the local machine, so neither the user's models nor the network are involved. Loading tests
 * write a fixture folder, damage or remove one item at a time and compare the exact error text.
 * The last tests read the embeddings file directly, first its header and size, then its rows and
 * the widening of half-precision values.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrModels.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrError.h"
#include "Qwen3TestModels.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using namespace qwen3test;
using platform::LogType;
using platform::ml::ComputeUnits;

// Returns the error's message so that a failure can be compared as text. Only Qwen3AsrError is
// caught; any other exception leaves the function and fails the test.
std::string describe(const std::function<void()>& call) {
    try {
        call();
    } catch (const Qwen3AsrError& error) {
        return error.what();
    }
    return "no Qwen3AsrError";
}

// A file of `size` bytes whose header holds the two given words (the rest a hole).
fs::path sparseFile(const fs::path& path, std::uint32_t vocab, std::uint32_t hidden, std::uint64_t size) {
    {
        // The inner scope closes the stream, so the header has reached the file before it is
        // resized.
        std::ofstream out(path, std::ios::binary);
        const std::uint32_t header[2] = {vocab, hidden};
        // At most `size` bytes are written: a size of 4 leaves only the first word, and 0 leaves
        // an empty file.
        out.write(reinterpret_cast<const char*>(header),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(size, 8)));
    }
    // Growing the file fills the rest with zeros, so a full-sized file needs no 311 MB buffer.
    fs::resize_file(path, size);
    return path;
}

TEST(Qwen3AsrModels, VariantsAndFolders) {
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment env;
    // HOME must be set before the first path is asked for, since the models root is expected
    // beneath it.
    env.set("HOME", home.path().string());
    EXPECT_EQ(rawValue(Qwen3AsrVariant::f32), "f32");
    EXPECT_EQ(qwen3AsrVariantFromRawValue("int8"), Qwen3AsrVariant::int8);
    // Raw values match by exact case, unlike the language names the recogniser accepts.
    EXPECT_EQ(qwen3AsrVariantFromRawValue("INT8"), std::nullopt);
    const fs::path root = home.path() / "Library" / "Application Support" / "BrenvoAudio" / "Models";
    EXPECT_EQ(Qwen3AsrModels::modelsRootDirectory(), root);
    EXPECT_EQ(Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::int8), root / "qwen3-asr-0.6b-coreml" / "int8");
    EXPECT_EQ(Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::f32), root / "qwen3-asr-0.6b-coreml" / "f32");
}

TEST(Qwen3AsrModels, PresenceOfTheFourItems) {
    testsupport::TemporaryDirectory dir;
    EXPECT_FALSE(Qwen3AsrModels::modelsExist(dir.path()));
    fs::create_directories(dir / "qwen3_asr_audio_encoder.mlmodelc");
    fs::create_directories(dir / "qwen3_asr_decoder_stateful.mlmodelc");
    // An empty file is enough to count as present. Three of the four items exist now, which is
    // still not a complete set.
    testsupport::writeFile(dir / "qwen3_asr_embeddings.bin", "");
    EXPECT_FALSE(Qwen3AsrModels::modelsExist(dir.path()));
    testsupport::writeFile(dir / "vocab.json", "{}");
    EXPECT_TRUE(Qwen3AsrModels::modelsExist(dir.path()));  // nothing is opened
    fs::remove_all(dir / "qwen3_asr_decoder_stateful.mlmodelc");
    fs::create_directories(dir / "qwen3_asr_decoder_stateful.mlpackage");
    EXPECT_FALSE(Qwen3AsrModels::modelsExist(dir.path()));  // a package does not count as present
}

TEST(Qwen3AsrModels, DownloadReturnsAFolderThatIsAlreadyCompleteWithoutTheNetwork) {
    testsupport::TemporaryDirectory dir;
    testsupport::ScopedEnvironment env;
    env.set("HOME", (dir / "home").string()).set("REGISTRY_URL", "http://127.0.0.1:9");  // nothing listens
    const fs::path folder = dir / "models";
    fs::create_directories(folder / "qwen3_asr_audio_encoder.mlmodelc");
    fs::create_directories(folder / "qwen3_asr_decoder_stateful.mlmodelc");
    testsupport::writeFile(folder / "qwen3_asr_embeddings.bin", "x");
    testsupport::writeFile(folder / "vocab.json", "{}");
    testsupport::LogRecorder logs("BrenvoAudio");
    // The progress callback must not run at all when the folder is complete, not even to report
    // that the work is done.
    int reports = 0;
    EXPECT_EQ(
        Qwen3AsrModels::download(Qwen3AsrVariant::int8, folder, false, [&](const DownloadProgress&) { ++reports; }),
        folder);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(
        logs.contains("Qwen3AsrModels", LogType::info, "Qwen3-ASR int8 models already present at: " + folder.string()));
}

// A small int8 repository on a loopback hub (the download does not look inside the files).
struct HubFixture {
    // Members are destroyed in reverse order: first the environment that points at the hub, then
    // the hub, and last the directory that holds the files it serves.
    testsupport::TemporaryDirectory dir;
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment env;
    HubFixture() {
        const fs::path remote = dir / "remote";
        // Both models are written in compiled form, each a folder with two files, so the download
        // has to recreate nested paths.
        for (const char* model : {"qwen3_asr_audio_encoder.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc"}) {
            testsupport::writeFile(remote / "int8" / model / "coremldata.bin", "{}");
            testsupport::writeFile(remote / "int8" / model / "model.pt", "pt");
        }
        testsupport::writeFile(remote / "int8" / "qwen3_asr_embeddings.bin", "weights");
        testsupport::writeFile(remote / "int8" / "vocab.json", "{}");
        hub.serveRepository(Repo(Repo::qwen3AsrInt8).remotePath(), remote);
        // The token variables are cleared so that settings on the machine running the tests cannot
        // influence the requests.
        env.set("HOME", (dir / "home").string())
            .set("REGISTRY_URL", hub.baseURL())
            .unset("HF_TOKEN")
            .unset("HUGGING_FACE_HUB_TOKEN")
            .unset("HUGGINGFACEHUB_API_TOKEN");
    }
};

TEST(Qwen3AsrModels, DownloadReturnsTheFolderItFilled) {
    HubFixture f;
    // This path depends on HOME, so it can be computed only after the fixture has changed the
    // environment.
    const fs::path filled = Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::int8);
    // This folder does not exist, so the check for complete models fails and a download starts.
    // The argument decides what is checked, not where the files go.
    const fs::path elsewhere = f.dir / "elsewhere";
    testsupport::LogRecorder logs("BrenvoAudio");
    std::vector<double> fractions;
    const fs::path returned =
        Qwen3AsrModels::download(Qwen3AsrVariant::int8, elsewhere, false,
                                 [&](const DownloadProgress& p) { fractions.push_back(p.fractionCompleted); });
    // The files went to the variant's folder under the models root, so that is the folder returned.
    EXPECT_EQ(returned, filled);
    EXPECT_TRUE(Qwen3AsrModels::modelsExist(returned));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(testsupport::readFile(returned / "vocab.json"), "{}");
    ASSERT_FALSE(fractions.empty());
    // Progress from a download alone ends at 0.5, so a caller must not wait for 1.0 to know that
    // it has finished; the return of the call tells that.
    EXPECT_DOUBLE_EQ(fractions.back(), 0.5);
    EXPECT_TRUE(
        logs.contains("Qwen3AsrModels", LogType::info, "Downloading Qwen3-ASR int8 models from HuggingFace..."));
    EXPECT_TRUE(logs.contains("Qwen3AsrModels", LogType::info, "Successfully downloaded Qwen3-ASR int8 models"));

    // Now present: no transfer. With force the folder is deleted and fetched again.
    const auto transfers = f.hub.countWithPrefix("/BrenvoInference/");
    EXPECT_EQ(Qwen3AsrModels::download(Qwen3AsrVariant::int8), filled);
    // An unchanged request count shows that the second call was answered from disk.
    EXPECT_EQ(f.hub.countWithPrefix("/BrenvoInference/"), transfers);
    // The extra file tells deletion from overwriting: fetching over the old folder would leave it
    // in place.
    testsupport::writeFile(filled / "stale.txt", "old");
    EXPECT_EQ(Qwen3AsrModels::download(Qwen3AsrVariant::int8, std::nullopt, true), filled);
    EXPECT_FALSE(fs::exists(filled / "stale.txt"));
    EXPECT_TRUE(Qwen3AsrModels::modelsExist(filled));
}

TEST(Qwen3AsrModels, ForcedDownloadIntoAMissingFolderProceeds) {
    HubFixture f;
    // A forced download deletes the given folder first, and having nothing to delete must not
    // count as an error.
    const fs::path missing = f.dir / "never-made";
    EXPECT_EQ(Qwen3AsrModels::download(Qwen3AsrVariant::int8, missing, true),
              Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::int8));
    EXPECT_TRUE(Qwen3AsrModels::modelsExist(Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::int8)));
}

TEST(Qwen3AsrModels, LoadsAFolderAndCompilesPackagesOnce) {
    testsupport::TemporaryDirectory dir;
    Qwen3Fixture fixture;
    fixture.tokens = {helloToken};
    // Only the encoder is written as a package, so loading has to compile it while the decoder is
    // already in compiled form.
    fixture.encoderAsPackage = true;
    const fs::path folder = writeQwen3Folder(dir / "f32", fixture);
    ASSERT_FALSE(fs::exists(folder / "qwen3_asr_audio_encoder.mlmodelc"));
    {
        // This recorder ends with the block, so the compile messages of the first load cannot be
        // mistaken for messages of the second.
        testsupport::LogRecorder logs("BrenvoAudio");
        const Qwen3AsrModels models = Qwen3AsrModels::load(folder, ComputeUnits::cpuAndGPU);
        EXPECT_TRUE(logs.contains("Qwen3AsrModels", LogType::info,
                                  "Compiling qwen3_asr_audio_encoder.mlpackage -> .mlmodelc ..."));
        EXPECT_TRUE(logs.contains("Qwen3AsrModels", LogType::info, "  qwen3_asr_audio_encoder: compiled in "));
        EXPECT_TRUE(logs.contains("Qwen3AsrModels", LogType::info, "Loaded embedding weights in "));
        EXPECT_TRUE(logs.contains("Qwen3AsrModels", LogType::info, "s (151936 x 1024)"));
        EXPECT_TRUE(logs.contains("Qwen3AsrModels", LogType::info, "Loaded vocabulary: 11 tokens"));
        EXPECT_TRUE(logs.contains("Qwen3AsrModels", LogType::info,
                                  "Loading Qwen3-ASR models (2-model pipeline) from " + folder.string()));
        EXPECT_EQ(models.audioEncoder.configuration().computeUnits, ComputeUnits::cpuAndGPU);
        // The bytes C4 A0 are U+0120, which byte-level BPE uses for a space. The vocabulary keeps
        // the pieces in that form, and turning them into text is left to the detokeniser.
        EXPECT_EQ(models.vocabulary.at(helloToken), "\xC4\xA0hello");
        EXPECT_EQ(models.embeddingWeights->embedding(helloToken), embeddingRow(helloToken));
    }
    // The compiled model stays beside the package, which is why the second load finds it and logs
    // no compilation.
    EXPECT_TRUE(fs::is_directory(folder / "qwen3_asr_audio_encoder.mlmodelc"));
    testsupport::LogRecorder logs("BrenvoAudio");
    Qwen3AsrModels::load(folder, ComputeUnits::all);
    EXPECT_FALSE(logs.contains("Qwen3AsrModels", LogType::info, "Compiling"));
}

TEST(Qwen3AsrModels, MissingItemsAndBadVocabularies) {
    testsupport::TemporaryDirectory dir;
    Qwen3Fixture fixture;
    fixture.withDecoder = false;
    const fs::path folder = writeQwen3Folder(dir / "int8", fixture);
    // A model is named without an extension, since either the compiled folder or the package would
    // have done. Plain files further down are named in full.
    EXPECT_EQ(describe([&] { Qwen3AsrModels::load(folder, ComputeUnits::all); }),
              "Qwen3-ASR model not found: qwen3_asr_decoder_stateful");

    fixture.withDecoder = true;
    // Writing the fixture again supplies the decoder, so from here on the vocabulary is the only
    // item at fault.
    writeQwen3Folder(folder, fixture);
    testsupport::writeFile(folder / "vocab.json", R"(["a", "b"])");
    EXPECT_EQ(describe([&] { Qwen3AsrModels::load(folder, ComputeUnits::all); }), "Invalid vocabulary file");
    // One value that is not an integer rejects the whole file; the valid entry beside it is not
    // kept.
    testsupport::writeFile(folder / "vocab.json", R"({"a": 1, "b": "two"})");
    EXPECT_EQ(describe([&] { Qwen3AsrModels::load(folder, ComputeUnits::all); }), "Invalid vocabulary file");
    // An id above the signed 64-bit maximum would wrap to -1: refused.
    testsupport::writeFile(folder / "vocab.json", R"({"a": 1, "b": 18446744073709551615})");
    EXPECT_EQ(describe([&] { Qwen3AsrModels::load(folder, ComputeUnits::all); }), "Invalid vocabulary file");
    // 9223372036854775807 is 2^63 - 1, the largest id that fits, and must survive exactly. The
    // negative id does not make the load fail.
    testsupport::writeFile(folder / "vocab.json", R"({"a": 1, "b": 9223372036854775807, "c": -5})");
    EXPECT_EQ(Qwen3AsrModels::load(folder, ComputeUnits::all).vocabulary.at(9223372036854775807), "b");
    // The file maps text to id and loading inverts it. "a" and "b" share id 1, so three entries
    // become two; the test leaves open which text remains.
    testsupport::writeFile(folder / "vocab.json", R"({"a": 1, "b": 1, "c": 2})");
    EXPECT_EQ(Qwen3AsrModels::load(folder, ComputeUnits::all).vocabulary.size(), 2u);  // one text kept per id
    fs::remove(folder / "vocab.json");
    EXPECT_EQ(describe([&] { Qwen3AsrModels::load(folder, ComputeUnits::all); }),
              "Qwen3-ASR model not found: vocab.json");
    // The vocabulary is still missing at this point, yet the error names the embeddings, so they
    // are looked for first.
    fs::remove(folder / "qwen3_asr_embeddings.bin");
    EXPECT_EQ(describe([&] { Qwen3AsrModels::load(folder, ComputeUnits::all); }),
              "Qwen3-ASR model not found: qwen3_asr_embeddings.bin");
}

TEST(Qwen3AsrModels, EmbeddingFileChecks) {
    testsupport::TemporaryDirectory dir;
    // 151936 rows × 1024 values × 2 bytes = 311164928, plus 8 bytes of header.
    const std::uint64_t full = 311164936;
    struct Case {
        std::uint32_t vocab, hidden;
        std::uint64_t size;
        const char* expected;
    };
    // Files too short for the header get the general message. The wrong header words come with a
    // file of the right size, so the size cannot hide them. A file of 8 bytes has a valid header
    // and fails on its length.
    const Case cases[] = {
        {151936, 1024, 4, "Invalid vocabulary file"},
        {151936, 1024, 0, "Invalid vocabulary file"},
        {151935, 1024, full, "Generation failed: Embedding vocab size 151935 != config 151936"},
        {151936, 896, full, "Generation failed: Embedding hidden size 896 != config 1024"},
        {151936, 1024, full + 1, "Generation failed: Embedding file size mismatch: expected 311164936, got 311164937"},
        {151936, 1024, 8, "Generation failed: Embedding file size mismatch: expected 311164936, got 8"},
    };
    for (const auto& c : cases) {
        // The same path serves each case; opening it for writing empties the file, so nothing
        // carries over from the case before.
        const fs::path file = sparseFile(dir / "e.bin", c.vocab, c.hidden, c.size);
        EXPECT_EQ(describe([&] { EmbeddingWeights weights(file); }), c.expected) << c.size;
    }
    // A file that is absent raises the filesystem's own error, which `describe` would not catch,
    // hence the separate check.
    EXPECT_THROW(EmbeddingWeights(dir / "absent.bin"), fs::filesystem_error);
}

TEST(Qwen3AsrModels, EmbeddingRows) {
    testsupport::TemporaryDirectory dir;
    writeEmbeddingsFile(dir / "e.bin");
    const EmbeddingWeights weights(dir / "e.bin");
    EXPECT_EQ(weights.vocabSize(), 151936);
    EXPECT_EQ(weights.hiddenSize(), 1024);
    EXPECT_EQ(weights.byteCount(), 311164936u);
    const std::vector<float> zeros(1024, 0.0f);
    // Ids run from 0 to 151935. One step outside at either end gives a row of zeros, not an
    // exception or a read outside the table.
    EXPECT_EQ(weights.embedding(-1), zeros);
    EXPECT_EQ(weights.embedding(151936), zeros);
    EXPECT_EQ(weights.embedding(151676), embeddingRow(151676));
    EXPECT_EQ(weights.embedding(151935), zeros);
    // The invalid id keeps its place as a zero row, so row i belongs to id i.
    const auto rows = weights.embeddings({198, -5, 151644});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], embeddingRow(198));
    EXPECT_EQ(rows[1], zeros);
    EXPECT_EQ(rows[2], embeddingRow(151644));
    EXPECT_TRUE(weights.embeddings({}).empty());
    // Half precision widened exactly, special values included.
    const std::pair<std::uint16_t, float> halves[] = {
        {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x0001, 5.9604645e-8f}, {0x7BFF, 65504.0f}, {0x3555, 0.33325195f}};
    // Two worked values: 0xC000 has the sign set and exponent 16, so it is -2^(16 - 15) = -2.
    // 0x0001 is the smallest subnormal, 2^-24, about 5.96e-8, which a float holds exactly. Hence
    // the comparison without a tolerance.
    for (const auto& [bits, value] : halves) EXPECT_EQ(EmbeddingWeights::halfToFloat(bits), value) << bits;
    EXPECT_TRUE(std::isinf(EmbeddingWeights::halfToFloat(0x7C00)));
    // With all exponent bits set, a zero fraction means infinity and any other fraction NaN. NaN
    // equals nothing, itself included, so it needs its own test and cannot join the table above.
    EXPECT_TRUE(std::isnan(EmbeddingWeights::halfToFloat(0x7E00)));
}

}  // namespace
}  // namespace brenvo
