/*
 * Checks the steps of PocketTTS synthesis against small synthetic models whose outputs reflect
 * their inputs, so expected numbers can be worked out by hand. Voice frames and token rows fill a
 * key/value cache, the language model step turns a latent and that cache into a transformer output
 * and an end logit, flow decoding turns that output and seeded noise into a latent, and the Mimi
 * decoder turns a latent into samples. Fixture tests share one loaded store but keep caches,
 * generators and decoder state to themselves. The remaining tests cover reading the decoder's
 * initial state from manifest.json and its data files.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsFlowDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Platform/Core/FileError.h"
#include "TestSupport/AddressSpaceLimit.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace Synth = brenvo::PocketTtsSynthesizer;
using namespace platform::ml;
using brenvo::PocketTTSError;

// Returns the error's text for a direct comparison. A call that succeeds yields "no error", which
// no expectation here matches, and an exception of another type escapes and fails the test.
std::string processingFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::processingFailed);
        return error.text();
    }
    return "no error";
}

/// One synthetic repository and loaded store for the whole suite (the models compile once).
class PocketTtsSteps : public ::testing::Test {
protected:
    // The repository must be on disk before the store is built on its path and loaded. Tests then
    // share that store, so whatever a step changes has to live in the test itself.
    static void SetUpTestSuite() {
        directory_ = new testsupport::TemporaryDirectory();
        pockettts_test::writeSyntheticRepository(directory_->path());
        store_ = new std::shared_ptr<brenvo::PocketTtsModelStore>(
            std::make_shared<brenvo::PocketTtsModelStore>(directory_->path()));
        (*store_)->loadIfNeeded();
    }
    static void TearDownTestSuite() {
        delete store_;
        delete directory_;
    }
    static brenvo::PocketTtsModelStore& store() { return **store_; }

    static testsupport::TemporaryDirectory* directory_;
    static std::shared_ptr<brenvo::PocketTtsModelStore>* store_;
};

testsupport::TemporaryDirectory* PocketTtsSteps::directory_ = nullptr;
std::shared_ptr<brenvo::PocketTtsModelStore>* PocketTtsSteps::store_ = nullptr;

TEST_F(PocketTtsSteps, PrefillFeedsThePromptThenTheTextWithoutCopyingTheCache) {
    const auto constants = store().constants();
    const brenvo::PocketTtsVoiceData voice{pockettts_test::promptFrames(2), 2};
    testsupport::LogRecorder log;
    // Valid ids run from 0 to 4000, so 4001 becomes 4000 and -1 becomes 0, each with its own log
    // line.
    const auto rows = Synth::embedTokens({7, 4001, -1}, *constants);
    EXPECT_THAT(log.messages("PocketTtsSynthesizer"),
                testing::ElementsAre("Token ID 4001 out of range [0, 4001), clamping",
                                     "Token ID -1 out of range [0, 4001), clamping"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], 7.0f);
    EXPECT_EQ(rows[1][0], 4000.0f);
    // Column 0 of row 0 is zero, so a later column is checked to tell the real row from an array
    // left at zero.
    EXPECT_FLOAT_EQ(rows[2][5], 0.0005f);

    Synth::KVCacheState state = Synth::prefillKVCache(voice, rows, store().condStep());
    EXPECT_EQ(Synth::filledPositions(state), 5);
    EXPECT_THAT(log.messages("PocketTtsSynthesizer"), testing::Contains("KV cache prefilled to position 5"));
    // The array is laid out as 2, 1, 512, 16, 64, so one position spans 16 * 64 = 1024 floats and
    // position k of the first half starts at k * 1024.
    const float* cache = state.caches[0].data<float>();
    // Position k of layer 0 holds the k-th conditioning vector: prompt frames 0, 1, then rows 7, 4000, 0.
    const float expected[5] = {0.0f, 1.0f, 7.0f, 4000.0f, 0.0f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(cache[k * 1024], expected[k]) << "position " << k;
    EXPECT_FLOAT_EQ(cache[1 * 1024 + 3], 1.003f);

    const Synth::KVCacheState empty = Synth::prefillKVCache({{}, 0}, {}, store().condStep());
    EXPECT_EQ(Synth::filledPositions(empty), 0);
    EXPECT_EQ(empty.caches.size(), 6u);

    // A cleared state is an empty one again, in the same storage; a foreign array is replaced.
    const void* storage = state.caches[0].dataPointer();
    // This array has room for 4 positions instead of 512, so the reset cannot keep it.
    state.caches[3] = platform::ml::MultiArray({2, 1, 4, 16, 64}, platform::ml::ArrayDataType::float32);
    Synth::resetKVCacheState(state);
    EXPECT_EQ(state.caches[0].dataPointer(), storage);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(state.caches[i].shape(), empty.caches[i].shape()) << i;
        EXPECT_EQ(state.caches[i].toFloatVector(), empty.caches[i].toFloatVector()) << i;
        EXPECT_EQ(state.positions[i].floatValue(0), 0.0f) << i;
    }
    Synth::prefillKVCache(voice, rows, store().condStep(), state);
    EXPECT_EQ(Synth::filledPositions(state), 5);
    // Position 3 follows the two prompt frames and the row for 7, so it holds the clamped 4001.
    EXPECT_EQ(state.caches[0].data<float>()[3 * 1024], 4000.0f);
}

TEST_F(PocketTtsSteps, PrefillNeverWritesPastTheCache) {
    // The longest voice and one word of 300 tokens: 550 positions asked of a 512-position cache.
    const brenvo::PocketTtsVoiceData voice{pockettts_test::promptFrames(250), 250};
    const auto rows = Synth::embedTokens(std::vector<int64_t>(300, 9), *store().constants());
    testsupport::LogRecorder log;
    Synth::KVCacheState state = Synth::emptyKVCacheState();
    // 250 prompt frames leave 262 positions, so 262 of the 300 text rows go in and 38 are left
    // out.
    EXPECT_EQ(Synth::prefillKVCache(voice, rows, store().condStep(), state), 512);
    EXPECT_EQ(Synth::filledPositions(state), 512);
    EXPECT_THAT(log.messages("PocketTtsSynthesizer"), testing::Contains("KV cache prefilled to position 512"));
    EXPECT_EQ(state.caches[0].data<float>()[511 * 1024], 9.0f);  // the last position holds a text row
}

TEST_F(PocketTtsSteps, FlowLmStepReadsItsOutputsAndAdvancesTheState) {
    const auto constants = store().constants();
    // Three token rows and no prompt leave the cache at position 3, the value the first step
    // reports back.
    Synth::KVCacheState state =
        Synth::prefillKVCache({{}, 0}, Synth::embedTokens({1, 2, 3}, *constants), store().condStep());
    const MultiArray bos = Synth::createBosEmbedding(constants->bosEmbedding);
    // All 32 values are NaN in place of a latent; the synthetic model answers -1 for that, while a
    // real latent shows up as its own value, 9 in the second step.
    const MultiArray nan = Synth::createNaNSequence();
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(std::isnan(nan.floatValue(i)));

    const Synth::FlowLMStepResult first = Synth::runFlowLMStep(nan, bos, state, store().flowlmStep());
    EXPECT_EQ(first.transformerOut.floatValue(0), 3.0f);   // position before the step
    EXPECT_EQ(first.transformerOut.floatValue(1), -1.0f);  // NaN sequence
    EXPECT_EQ(first.transformerOut.floatValue(2), 1.5f);   // bos_emb[3]
    EXPECT_EQ(first.eosLogit, -10.0f);
    EXPECT_EQ(Synth::filledPositions(state), 4);
    // Position 2 still holds the row of token 3, written during the prefill, so the step kept the
    // earlier cache.
    EXPECT_EQ(state.caches[0].floatValue(2 * 1024), 3.0f);  // the model's cache, carried on

    const Synth::FlowLMStepResult second = Synth::runFlowLMStep(
        Synth::createSequenceFromLatent(std::vector<float>(32, 9.0f)), bos, state, store().flowlmStep());
    EXPECT_EQ(second.transformerOut.floatValue(1), 9.0f);
}

TEST_F(PocketTtsSteps, MissingStepOutputsNameTheFirstOneMissing) {
    testsupport::TemporaryDirectory folder;
    // Compiles and loads a model whose forward returns just the given outputs. Each output adds a
    // piece starting with a comma and a space, so substr(2) drops the first separator; it is
    // skipped for an empty body, where it would throw.
    auto writeModel = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> outputs,
                          std::vector<FeatureDescription> inputs, const std::string& parameters) {
        testsupport::TestModel model{.name = name};
        model.description.inputs = std::move(inputs);
        std::string body;
        for (const auto& [output, expression] : outputs) {
            model.description.outputs.push_back(FeatureDescription::multiArray(output, ArrayDataType::float32, {-1}));
            body += ", \"" + output + "\": " + expression;
        }
        model.torchScript = "\ndef forward(self" + parameters + ") -> Dict[str, Tensor]:\n    return {" +
                            (body.empty() ? std::string() : body.substr(2)) + "}\n";
        return Model::load(testsupport::writeCompiledModel(folder.path(), model));
    };
    std::vector<FeatureDescription> stepInputs = {
        FeatureDescription::multiArray("conditioning", ArrayDataType::float32, {1, 1, 1024})};
    std::string parameters = ", conditioning: Tensor";
    std::vector<std::pair<std::string, std::string>> condOutputs;
    for (int i = 0; i < 6; ++i) {
        stepInputs.push_back(
            FeatureDescription::multiArray("cache" + std::to_string(i), ArrayDataType::float32, {2, 1, 512, 16, 64}));
        stepInputs.push_back(
            FeatureDescription::multiArray("position" + std::to_string(i), ArrayDataType::float32, {1}));
        parameters += ", cache" + std::to_string(i) + ": Tensor, position" + std::to_string(i) + ": Tensor";
        condOutputs.push_back({Synth::CondStepKeys::cacheKeys[i], "cache" + std::to_string(i)});
        // Only layer 3 lacks its position, so the error must name that key and no other.
        if (i != 3) condOutputs.push_back({Synth::CondStepKeys::positionKeys[i], "position" + std::to_string(i)});
    }
    const Model noLayer3Position = writeModel("cond_step_missing", condOutputs, stepInputs, parameters);
    Synth::KVCacheState state = Synth::emptyKVCacheState();
    const MultiArray conditioning({1, 1, 1024}, ArrayDataType::float32);
    EXPECT_EQ(processingFailure([&] { Synth::runCondStep(conditioning, state, noLayer3Position); }),
              "Missing cond_step position output: var_1702");

    // The first input is exchanged for sequence and bos_emb goes in behind it; the twelve cache
    // and position inputs stay, and the parameter string swaps its leading piece to match.
    stepInputs[0] = FeatureDescription::multiArray("sequence", ArrayDataType::float32, {1, 1, 32});
    stepInputs.insert(stepInputs.begin() + 1, FeatureDescription::multiArray("bos_emb", ArrayDataType::float32, {32}));
    parameters =
        ", sequence: Tensor, bos_emb: Tensor" + parameters.substr(std::string(", conditioning: Tensor").size());
    std::vector<std::pair<std::string, std::string>> flowOutputs;
    for (int i = 0; i < 6; ++i) {
        flowOutputs.push_back({Synth::FlowLMStepKeys::cacheKeys[i], "cache" + std::to_string(i)});
        flowOutputs.push_back({Synth::FlowLMStepKeys::positionKeys[i], "position" + std::to_string(i)});
    }
    const Model noLogitNoOutput = writeModel("flowlm_bare", flowOutputs, stepInputs, parameters);
    auto withOutput = flowOutputs;
    withOutput.push_back({"hidden", "torch.zeros([1024])"});  // any other name is not the transformer output
    // The name input is taken as the transformer output, so the failure moves on to the logit.
    withOutput.push_back({"input", "torch.zeros([1024])"});
    const Model noLogit = writeModel("flowlm_no_logit", withOutput, stepInputs, parameters);
    auto shortOutput = flowOutputs;
    shortOutput.push_back({"input", "torch.zeros([1000])"});  // fewer than 1024 values
    // The logit is present, so the error can come only from the 1000 values, too few to count as
    // an output.
    shortOutput.push_back({"var_2582", "torch.zeros([1])"});
    const Model tooShort = writeModel("flowlm_short", shortOutput, stepInputs, parameters);

    const MultiArray bos({32}, ArrayDataType::float32);
    const MultiArray sequence = Synth::createNaNSequence();
    EXPECT_EQ(processingFailure([&] { Synth::runFlowLMStep(sequence, bos, state, noLogitNoOutput); }),
              "Missing flowlm_step transformer output");
    state = Synth::emptyKVCacheState();
    EXPECT_EQ(processingFailure([&] { Synth::runFlowLMStep(sequence, bos, state, noLogit); }),
              "Missing flowlm_step EOS logit");
    state = Synth::emptyKVCacheState();
    EXPECT_EQ(processingFailure([&] { Synth::runFlowLMStep(sequence, bos, state, tooShort); }),
              "Missing flowlm_step transformer output");
}

// A double-precision reference of the noise, from the same uniforms.
std::vector<double> referenceNoise(uint64_t seed, double temperature) {
    brenvo::SeededRNG rng(seed);
    std::vector<double> noise(32);
    for (double& value : noise) {
        const double u1 = rng.nextUnitClosed();
        const double u2 = rng.nextUnitClosed();
        // Box-Muller transform, cosine half only, so 32 values take 64 uniforms. Adding 2^-149,
        // the smallest positive float, keeps the logarithm finite at u1 = 0; the square root of
        // the temperature is the standard deviation.
        value =
            std::sqrt(temperature) * std::sqrt(-2.0 * std::log(u1 + std::ldexp(1.0, -149))) * std::cos(2.0 * M_PI * u2);
    }
    return noise;
}

TEST(PocketTtsNoise, MatchesTheDoublePrecisionReferenceAndConsumes64Uniforms) {
    for (uint64_t seed : {uint64_t{0}, uint64_t{42}, uint64_t{1234567}}) {
        SCOPED_TRACE(seed);
        brenvo::SeededRNG rng(seed);
        const std::vector<float> noise = Synth::gaussianNoise(0.7f, rng);
        // Passing 0.7f and not 0.7 gives the reference the same rounded temperature as the code
        // under test.
        const std::vector<double> reference = referenceNoise(seed, 0.7f);
        // The tolerance is absolute up to a magnitude of 1 and relative above it: a reference of 3
        // allows 3e-5.
        for (int i = 0; i < 32; ++i) EXPECT_NEAR(noise[i], reference[i], 1e-5 * std::max(1.0, std::fabs(reference[i])));

        // The seed is the same, so equal generators afterwards mean equally many draws: zero
        // temperature may not skip them.
        brenvo::SeededRNG cold(seed);
        const std::vector<float> silent = Synth::gaussianNoise(0.0f, cold);
        for (float value : silent) EXPECT_EQ(std::fabs(value), 0.0f);
        EXPECT_EQ(cold, rng);  // the same generator position at any temperature
    }
}

TEST_F(PocketTtsSteps, FlowDecodingIntegratesTheVelocityFromSeededNoise) {
    MultiArray transformerOut({1, 1, 1024}, ArrayDataType::float32);
    // The synthetic decoder moves value i by i over the whole integration; the entries from 32 on
    // hold 99, which would show up if they reached the latent.
    for (int i = 0; i < 1024; ++i) transformerOut.setValue(i, i < 32 ? double(i) : 99.0);
    // Three generators from seed 42: a and b show that the result repeats, and noiseOnly yields
    // the starting point. Value 5 must then end at noise[5] + 5, within float rounding.
    brenvo::SeededRNG a(42), b(42), noiseOnly(42);
    const std::vector<float> first = Synth::flowDecode(transformerOut, 8, 0.7f, store().flowDecoder(), a);
    EXPECT_EQ(first, Synth::flowDecode(transformerOut, 8, 0.7f, store().flowDecoder(), b));
    const std::vector<float> noise = Synth::gaussianNoise(0.7f, noiseOnly);
    for (int i = 0; i < 32; ++i) EXPECT_NEAR(first[i], noise[i] + float(i), 1e-4f);

    brenvo::SeededRNG c(42);
    const std::vector<float> zero = Synth::flowDecode(transformerOut, 0, 0.7f, store().flowDecoder(), c);
    EXPECT_EQ(zero, noise);
    brenvo::SeededRNG d(7);
    // Zero temperature starts from zero, so the seed no longer matters and value 5 ends at 5.
    // Eighths of these integers are exact in binary, which allows the exact comparison.
    const std::vector<float> cold = Synth::flowDecode(transformerOut, 8, 0.0f, store().flowDecoder(), d);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(cold[i], float(i));
}

TEST_F(PocketTtsSteps, MimiDecoderCarriesItsStateFromFrameToFrame) {
    Synth::MimiState state = Synth::loadMimiInitialState(store().repoDir());
    EXPECT_EQ(state.tensors.size(), 26u);
    // The synthetic decoder turns 500 into 0.5 in the first sample and shows the counter it found
    // in the state in the second.
    const std::vector<float> latent(32, 500.0f);
    const std::vector<float> first = Synth::runMimiDecoder(latent, state, store().mimiDecoder());
    ASSERT_EQ(first.size(), 1920u);
    EXPECT_FLOAT_EQ(first[0], 0.5f);
    EXPECT_EQ(first[1], 0.0f);
    EXPECT_EQ(state.tensors.at("upsample_partial").floatValue(0), 1.0f);
    // The second sample goes from 0 to 1 for the same latent, which only the state updated by the
    // first call can cause.
    const std::vector<float> second = Synth::runMimiDecoder(latent, state, store().mimiDecoder());
    EXPECT_EQ(second[1], 1.0f);
}

TEST(PocketTtsMimiState, ManifestEntries) {
    testsupport::TemporaryDirectory repo;
    const fs::path bin = repo / "constants_bin";
    // Replaces the manifest and loads again; the .bin files stay from one call to the next, so
    // later cases still find the four floats of conv0_prev.
    auto load = [&](const std::string& manifest) {
        testsupport::writeFile(bin / "manifest.json", manifest);
        return Synth::loadMimiInitialState(repo.path());
    };
    pockettts_test::writeFloatFile(bin / "mimi_init_state" / "conv0_prev.bin", {1.0f, 2.0f, 3.0f, 4.0f});
    pockettts_test::writeFloatFile(bin / "mimi_init_state" / "attn0_offset.bin", {7.0f, 8.0f});
    // 10 bytes hold two whole floats, so conv0_prev gets 1 and 2 and the rest stays zero. The
    // entries empty and nothing load without a file. Both odd, with a fractional dimension, and
    // nobytes, without a size, are skipped without failing the others.
    const auto state = load(R"({"other": 1, "mimi_init_state": {
        "conv0_prev": {"shape": [1, 4], "bytes": 10},
        "attn0_offset": {"shape": [2], "bytes": 8},
        "empty": {"shape": [0, 3], "bytes": 12},
        "nothing": {"shape": [3], "bytes": 0},
        "odd": {"shape": [1.5], "bytes": 4},
        "nobytes": {"shape": [1]}}})");
    EXPECT_EQ(state.tensors.at("conv0_prev").toFloatVector(), (std::vector<float>{1.0f, 2.0f, 0.0f, 0.0f}));
    EXPECT_EQ(state.tensors.at("attn0_offset").toFloatVector(), (std::vector<float>{7.0f, 8.0f}));
    // The manifest does not mention this entry, yet the state holds it with the shape {1}.
    EXPECT_EQ(state.tensors.at("attn1_end_offset").shape(), (std::vector<int64_t>{1}));
    EXPECT_EQ(state.tensors.at("nothing").toFloatVector(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(state.tensors.contains("empty"));
    EXPECT_FALSE(state.tensors.contains("odd"));
    EXPECT_FALSE(state.tensors.contains("nobytes"));
    // A file shorter than its "bytes" is copied as far as it goes.
    EXPECT_EQ(load(R"({"mimi_init_state": {"conv0_prev": {"shape": [8], "bytes": 32}}})")
                  .tensors.at("conv0_prev")
                  .toFloatVector(),
              (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));

    for (const char* manifest : {"[]", R"({"state": {}})", R"({"mimi_init_state": []})"}) {
        EXPECT_EQ(processingFailure([&] { load(manifest); }), "Failed to parse mimi_init_state from manifest.json");
    }
    // Entry names become file names: none may leave the state folder.
    testsupport::writeFile(repo / "secret.bin", "abcd");
    // From the state folder this name leads to the secret.bin just written, so the load is refused
    // for the name and not for want of a file.
    EXPECT_EQ(processingFailure([&] { load(R"({"mimi_init_state": {"../../secret": {"shape": [1], "bytes": 4}}})"); }),
              "Invalid mimi_init_state entry name in manifest.json: ../../secret");

    // Shapes no array can take, and a manifest that is not JSON, are refused naming manifest.json
    // (and the entry, when there is one), before the array or the JSON library sees them.
    const struct {
        std::string manifest;
        std::string error;
    } refused[] = {
        {R"({"mimi_init_state": {"conv0_prev": {"shape": [1, -4], "bytes": 16}}})",
         "Invalid mimi_init_state entry shape in manifest.json: conv0_prev [1, -4] has a negative dimension"},
        {R"({"mimi_init_state": {"conv0_prev": {"shape": [0, 4611686018427387904, 4611686018427387904], "bytes": 0}}})",
         "Invalid mimi_init_state entry shape in manifest.json: conv0_prev [0, 4611686018427387904, "
         "4611686018427387904] is larger than an array holds"},
        {R"({"mimi_init_state": {"conv0_prev": {"shape": [1, 4], "bytes": 16},})",
         "Failed to parse manifest.json: not valid JSON at byte 67"},
        {"{\"mimi_init_state\": " + std::string(100, '[') + std::string(100, ']') + "}",
         "Failed to parse manifest.json: nested deeper than 64 levels"},
        {R"({"mimi_init_state": {"conv0_prev": {"shape": [1, 4], "bytes": 16}}, "scale": 1e400})",
         "Failed to parse manifest.json: a number past the range of a double"},
    };
    // The leading 0 makes the second shape empty, yet 2^62 * 2^62 passes 64 bits, so it is
    // refused. Byte 67, counted from one, is the brace after the trailing comma. The hundred
    // nested arrays pass the 64 levels, and 1e400 fails the whole manifest although scale is no
    // state entry.
    for (const auto& c : refused) EXPECT_EQ(processingFailure([&] { load(c.manifest); }), c.error) << c.manifest;
    // An entry shorter than one value leaves its array at zero.
    EXPECT_EQ(load(R"({"mimi_init_state": {"conv0_prev": {"shape": [2], "bytes": 3}}})")
                  .tensors.at("conv0_prev")
                  .toFloatVector(),
              (std::vector<float>{0, 0}));
    // The manifest asks for 8 bytes, but two or none are there, less than one float, so nothing is
    // copied.
    for (const std::string bytes : {"ab", ""}) {
        testsupport::writeFile(bin / "mimi_init_state" / "tiny.bin", bytes);
        EXPECT_EQ(
            load(R"({"mimi_init_state": {"tiny": {"shape": [2], "bytes": 8}}})").tensors.at("tiny").toFloatVector(),
            (std::vector<float>{0, 0}))
            << bytes.size() << " bytes";
    }
}

/// The error text loading the state of `repo` fails with, in a child that a blocked open or read
/// ends (SIGALRM after the hang bound: a blocked open never returns) and whose address space may
/// grow by 256 MiB at most: reading a file or making an array without bound fails there as
/// std::bad_alloc ("no error").
std::string cappedStateFailure(const fs::path& repo) {
    testsupport::endThisChildIfItHangs();
    testsupport::limitAddressSpaceGrowth(256ull << 20);
    try {
        Synth::loadMimiInitialState(repo);
    } catch (const PocketTTSError& error) {
        return error.text();
    } catch (const platform::FileError& error) {
        return error.what();
    } catch (...) {
    }
    // std::bad_alloc and any other exception end up here as well; no case expects this text, so
    // the child reports a mismatch.
    return "no error";
}

TEST(PocketTtsMimiState, TheStateIsReadWithinBoundsFromRegularFilesOnly) {
    // In this style the child starts the test program anew and runs this test up to its own
    // EXPECT_EXIT, so the setup of the case is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string goodManifest = R"({"mimi_init_state": {"conv0_prev": {"shape": [1, 4], "bytes": 16}}})";
    const auto notRegular = [](const std::string& name) {
        return "The file \"" + name + "\" couldn't be opened because it is not a regular file";
    };
    const struct {
        const char* what;
        std::string manifest;   // empty: a link to /dev/zero
        std::string stateFile;  // "device", "pipe", or a regular file
        std::string error;
    } cases[] = {
        {"a manifest linked to /dev/zero", "", "regular", notRegular("manifest.json")},
        {"a state file linked to /dev/zero", goodManifest, "device", notRegular("conv0_prev.bin")},
        {"a state file that is a named pipe", goodManifest, "pipe", notRegular("conv0_prev.bin")},
        {"a shape of 2^40 values", R"({"mimi_init_state": {"conv0_prev": {"shape": [1048576, 1048576], "bytes": 16}}})",
         "regular", "mimi_init_state/conv0_prev.bin: the manifest's shape takes the codec state past 16777216 values"},
        {"shapes that together pass the bound",
         R"({"mimi_init_state": {"conv0_prev": {"shape": [16, 1048576], "bytes": 0},
                                 "conv1_prev": {"shape": [1], "bytes": 0}}})",
         "regular", "mimi_init_state/conv1_prev.bin: the manifest's shape takes the codec state past 16777216 values"},
    };
    // The bound is 2^24 = 16777216 values over all entries together. 1048576 * 1048576 is 2^40 and
    // fails at once; 16 * 1048576 meets the bound exactly and passes, so the single value of
    // conv1_prev is the one refused. Zero bytes make no difference, as the shapes are what is
    // counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TemporaryDirectory repo;
        const fs::path bin = repo / "constants_bin";
        const fs::path state = bin / "mimi_init_state" / "conv0_prev.bin";
        fs::create_directories(state.parent_path());
        if (c.manifest.empty()) {
            fs::create_symlink("/dev/zero", bin / "manifest.json");
        } else {
            testsupport::writeFile(bin / "manifest.json", c.manifest);
        }
        if (c.stateFile == "device") {
            fs::create_symlink("/dev/zero", state);
        } else if (c.stateFile == "pipe") {
            // Opening a pipe for reading blocks while it has no writer, which is what the hang
            // bound in the child is for.
            ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
        } else {
            pockettts_test::writeFloatFile(state, {1.0f, 2.0f, 3.0f, 4.0f});
        }
        // The child compares the text itself and passes on only its exit code: 0 for a match, 1
        // for anything else.
        EXPECT_EXIT(std::_Exit(cappedStateFailure(repo.path()) == c.error ? 0 : 1), testing::ExitedWithCode(0), "");
    }
    // A manifest past its bound is refused by its size.
    testsupport::TemporaryDirectory repo;
    const fs::path manifest = repo / "constants_bin" / "manifest.json";
    testsupport::writeFile(manifest, goodManifest);
    // Growing the file pads it with zero bytes to one past the bound. The good manifest is still
    // at its start, but the size alone decides.
    fs::resize_file(manifest, Synth::largestMimiManifestBytes + 1);
    EXPECT_EQ(processingFailure([&] { Synth::loadMimiInitialState(repo.path()); }),
              "manifest.json holds 1048577 bytes, at most 1048576 allowed");
}

}  // namespace
