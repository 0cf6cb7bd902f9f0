/*
 * Writes a model repository whose outputs can be worked out by hand: each model is a short
 * TorchScript `forward`, assembled as text, that does simple arithmetic. A builder extends the
 * feature description and the `forward` text side by side, so that names and input order agree.
 * State goes in under one name and may come out under another (`cache0` becomes
 * `new_cache_1_internal_tensor_assign_2`); the name tables hold these pairs.
 * writeSyntheticRepository ties it together: the four models first, then embeddings, tokenizer,
 * manifest, initial state and a prompt.
 */
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"

#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/PocketTTS/SentencePieceBytes.h"
#include "TestSupport/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace pockettts_test {

namespace fs = std::filesystem;
using namespace platform::ml;

// Creates missing parent folders first, so callers can name a file in a folder such as
// mimi_init_state before it exists. An existing file is replaced.
void writeFloatFile(const fs::path& path, const std::vector<float>& values) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

std::vector<float> promptFrames(std::size_t frames) {
    std::vector<float> values(frames * 1024);
    // Index 2050 is frame 2, column 2, and holds 2.002, so a value tells where in the prompt it
    // came from.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i / 1024) + 0.001f * float(i % 1024);
    return values;
}

namespace {

// Entry i is the output name of `cache<i>`. cond_step and flowlm_step share these names, but their
// position outputs differ and need a table each.
const char* const cacheKeys[6] = {"new_cache_1_internal_tensor_assign_2", "new_cache_3_internal_tensor_assign_2",
                                  "new_cache_5_internal_tensor_assign_2", "new_cache_7_internal_tensor_assign_2",
                                  "new_cache_9_internal_tensor_assign_2", "new_cache_internal_tensor_assign_2"};
const char* const condPositionKeys[6] = {"var_445", "var_864", "var_1283", "var_1702", "var_2121", "var_2365"};
const char* const flowPositionKeys[6] = {"var_458", "var_877", "var_1296", "var_1715", "var_2134", "var_2553"};

// Each row pairs a state's input name with its output name; some states use one name for both. The
// same rows name the manifest entries and the files in mimi_init_state, so a change here reaches
// the decoder model and the repository's constants together.
const char* const mimiState[26][2] = {
    {"upsample_partial", "var_82"},
    {"attn0_cache", "var_262"},
    {"attn0_offset", "var_840"},
    {"attn0_end_offset", "new_end_offset_1"},
    {"attn1_cache", "var_479"},
    {"attn1_offset", "var_843"},
    {"attn1_end_offset", "new_end_offset"},
    {"conv0_prev", "var_607"},
    {"conv0_first", "conv0_first"},
    {"convtr0_partial", "var_634"},
    {"res0_conv0_prev", "var_660"},
    {"res0_conv0_first", "res0_conv0_first"},
    {"res0_conv1_prev", "res0_conv1_prev"},
    {"res0_conv1_first", "res0_conv1_first"},
    {"convtr1_partial", "var_700"},
    {"res1_conv0_prev", "var_726"},
    {"res1_conv0_first", "res1_conv0_first"},
    {"res1_conv1_prev", "res1_conv1_prev"},
    {"res1_conv1_first", "res1_conv1_first"},
    {"convtr2_partial", "var_766"},
    {"res2_conv0_prev", "var_792"},
    {"res2_conv0_first", "res2_conv0_first"},
    {"res2_conv1_prev", "res2_conv1_prev"},
    {"res2_conv1_first", "res2_conv1_first"},
    {"conv_final_prev", "var_824"},
    {"conv_final_first", "conv_final_first"},
};

// Appends the six caches, then the six positions, to the description and to the `forward`
// parameters in the same order. A cache has room for 512 positions of 16 × 64 = 1024 values, the
// width of one conditioning vector.
void addCacheFeatures(ModelDescription& description, std::string& parameters) {
    for (int i = 0; i < 6; ++i) {
        description.inputs.push_back(
            FeatureDescription::multiArray("cache" + std::to_string(i), ArrayDataType::float32, {2, 1, 512, 16, 64}));
        parameters += ", cache" + std::to_string(i) + ": Tensor";
    }
    for (int i = 0; i < 6; ++i) {
        description.inputs.push_back(
            FeatureDescription::multiArray("position" + std::to_string(i), ArrayDataType::float32, {1}));
        parameters += ", position" + std::to_string(i) + ": Tensor";
    }
}

// Declares the state outputs and returns their dictionary entries as text. Each entry starts with
// a comma and a space, so the result can follow other entries directly; a caller with none before
// it has to drop those two characters.
std::string cacheOutputs(ModelDescription& description, const char* const positionKeys[6]) {
    std::string result;
    for (int i = 0; i < 6; ++i) {
        description.outputs.push_back(
            FeatureDescription::multiArray(cacheKeys[i], ArrayDataType::float32, {2, 1, 512, 16, 64}));
        description.outputs.push_back(FeatureDescription::multiArray(positionKeys[i], ArrayDataType::float32, {1}));
        result += std::string(", \"") + cacheKeys[i] + "\": cache" + std::to_string(i) + ", \"" + positionKeys[i] +
                  "\": position" + std::to_string(i) + " + 1.0";
    }
    return result;
}

/// Statements that run `work` matrix-vector products and leave `waste` (0, but only the model
/// knows that), added to an output (wasteTerm) so that nothing is skipped. Nothing without work.
std::string stepWorkSource(int work) {
    if (work <= 0) return "";
    // tanh keeps x between −1 and 1 however many products run, so the sum stays finite and times
    // 0.0 gives 0, not NaN.
    return "    x = torch.ones([1, 1024]) * 0.001\n"
           "    for _ in range(" +
           std::to_string(work) +
           "):\n"
           "        x = torch.tanh(torch.mm(x, self.work))\n"
           "    waste = float(x.sum()) * 0.0\n";
}

// Has to test `work` just as stepWorkSource does: without work `waste` is never assigned, and a
// `forward` that names it would not compile.
std::string wasteTerm(int work) {
    return work > 0 ? " + waste" : "";
}

// Registers the matrix that the generated statements read as `self.work`.
void addStepWork(testsupport::TestModel& model, int work) {
    if (work <= 0) return;
    MultiArray weights({1024, 1024}, ArrayDataType::float32);
    float* values = weights.data<float>();
    // Repeatable weights from −0.01 to 0.01: i = 1 gives 7919 % 2001 = 1916, less 1000 is 916, so
    // 0.00916. The product reaches about 8.3 × 10⁹, which needs the 64-bit index.
    for (int64_t i = 0; i < 1024 * 1024; ++i) values[i] = float((i * 7919) % 2001 - 1000) * 1e-5f;
    model.buffers.emplace_back("work", weights);
}

// From p = 512 on the cache is full and the write is skipped, as the index would lie past its end;
// the positions still advance. Only `position0` decides where to write, the other five are just
// counted up.
testsupport::TestModel condStepModel(int work) {
    testsupport::TestModel model{.name = "cond_step"};
    model.description.inputs.push_back(
        FeatureDescription::multiArray("conditioning", ArrayDataType::float32, {1, 1, 1024}));
    std::string parameters = "self, conditioning: Tensor";
    addCacheFeatures(model.description, parameters);
    const std::string outputs = cacheOutputs(model.description, condPositionKeys);
    addStepWork(model, work);
    // This dictionary holds nothing but state, so substr(2) removes the separator before its first
    // entry.
    model.torchScript = "\ndef forward(" + parameters +
                        ") -> Dict[str, Tensor]:\n"
                        "    p = int(position0[0])\n" +
                        stepWorkSource(work) +
                        "    if p < 512:\n"
                        "        cache0[0, 0, p] = conditioning[0, 0].view(16, 64)" +
                        wasteTerm(work) +
                        "\n"
                        "    return {" +
                        outputs.substr(2) + "}\n";
    return model;
}

testsupport::TestModel flowlmStepModel(const std::vector<float>& eosPositions, bool readsCache, int work) {
    testsupport::TestModel model{.name = "flowlm_step"};
    model.description.inputs.push_back(FeatureDescription::multiArray("sequence", ArrayDataType::float32, {1, 1, 32}));
    model.description.inputs.push_back(FeatureDescription::multiArray("bos_emb", ArrayDataType::float32, {32}));
    std::string parameters = "self, sequence: Tensor, bos_emb: Tensor";
    addCacheFeatures(model.description, parameters);
    model.description.outputs.push_back(FeatureDescription::multiArray("input", ArrayDataType::float32, {1, 1, 1024}));
    model.description.outputs.push_back(FeatureDescription::multiArray("var_2582", ArrayDataType::float32, {1, 1}));
    const std::string outputs = cacheOutputs(model.description, flowPositionKeys);
    std::vector<float> positions = eosPositions;
    positions.push_back(-1.0f);  // never a position: keeps the buffer non-empty
    MultiArray eosAt({int64_t(positions.size())}, ArrayDataType::float32);
    for (std::size_t i = 0; i < positions.size(); ++i) eosAt.setValue(int64_t(i), positions[i]);
    // Replaces the whole buffer list, so addStepWork, which appends to it, has to run afterwards.
    model.buffers = {{"eos_at", eosAt}};
    addStepWork(model, work);
    // The optional terms lengthen the `out[0, 0, 0]` statement, which is why its line break
    // follows them. With `readsCache`, the weight position + 1 makes the sum depend on where a
    // value lies: a 5 at position 3 adds 5 × 4 × 10⁻⁶ = 0.00002. Transformer values from index 3
    // on stay 0.
    model.torchScript =
        "\ndef forward(" + parameters +
        ") -> Dict[str, Tensor]:\n"
        "    p = position0[0]\n" +
        stepWorkSource(work) +
        "    out = torch.zeros([1, 1, 1024])\n"
        "    out[0, 0, 0] = p" +
        wasteTerm(work) +
        std::string(readsCache ? " + (cache0[0, 0, :, 0, 0] * (torch.arange(512).float() + 1.0)).sum() * "
                                 "0.000001"
                               : "") +
        "\n"
        "    out[0, 0, 1] = torch.nan_to_num(sequence[0, 0, 0], nan=-1.0)\n"
        "    out[0, 0, 2] = bos_emb[3]\n"
        "    eos = torch.full([1, 1], -10.0)\n"
        "    if bool((self.eos_at == p).any()):\n"
        "        eos = torch.zeros([1, 1])\n"
        "    return {\"input\": out, \"var_2582\": eos" +
        outputs + "}\n";
    return model;
}

// The velocity is the same at every `s` and `t` and for any finite latent, so steps that add up to
// 1 end at noise + velocity however many there are. `0.0 * latent` keeps the input in the
// computation without changing a finite result.
testsupport::TestModel flowDecoderModel() {
    return {
        .name = "flow_decoder",
        .description = {.inputs = {FeatureDescription::multiArray("transformer_out", ArrayDataType::float32, {1, 1024}),
                                   FeatureDescription::multiArray("latent", ArrayDataType::float32, {1, 32}),
                                   FeatureDescription::multiArray("s", ArrayDataType::float32, {1, 1}),
                                   FeatureDescription::multiArray("t", ArrayDataType::float32, {1, 1})},
                        .outputs = {FeatureDescription::multiArray("velocity", ArrayDataType::float32, {1, 32})}},
        .torchScript = R"(
def forward(self, transformer_out: Tensor, latent: Tensor, s: Tensor, t: Tensor) -> Dict[str, Tensor]:
    return {"velocity": transformer_out[:, 0:32] + 0.0 * latent}
)"};
}

// The call count lives in the state, not in the model: it is whatever `upsample_partial` the
// caller passes in, and goes up only if the caller feeds `var_82` back. The default
// `shortOutputAtCall` of −1 matches no count that starts at 0.
testsupport::TestModel mimiDecoderModel(int shortOutputAtCall) {
    testsupport::TestModel model{.name = "mimi_decoder_v2"};
    model.description.inputs.push_back(FeatureDescription::multiArray("latent", ArrayDataType::float32, {1, 32}));
    std::string parameters = "self, latent: Tensor";
    std::string outputs;
    for (const auto& row : mimiState) {
        model.description.inputs.push_back(FeatureDescription::multiArray(row[0], ArrayDataType::float32, {1}));
        model.description.outputs.push_back(FeatureDescription::multiArray(row[1], ArrayDataType::float32, {1}));
        parameters += std::string(", ") + row[0] + ": Tensor";
        // The counter gets its own entry with + 1.0 below; passing it through here as well would
        // put `var_82` into the dictionary twice.
        if (std::string(row[0]) != "upsample_partial") outputs += std::string(", \"") + row[1] + "\": " + row[0];
    }
    model.description.outputs.push_back(
        FeatureDescription::multiArray("var_821", ArrayDataType::float32, {1, 1, 1920}));
    // The count overwrites sample 1 before the cut to 10 samples, so a short output still shows
    // which call made it. A latent starting with 2 gives 0.002 in the other samples.
    model.torchScript = "\ndef forward(" + parameters +
                        ") -> Dict[str, Tensor]:\n"
                        "    audio = torch.full([1, 1, 1920], 0.001) * latent[0, 0]\n"
                        "    audio[0, 0, 1] = upsample_partial[0]\n"
                        "    if bool(upsample_partial[0] == " +
                        std::to_string(shortOutputAtCall) +
                        ".0):\n"
                        "        audio = audio[:, :, 0:10]\n"
                        "    return {\"var_821\": audio, \"var_82\": upsample_partial + 1.0" +
                        outputs + "}\n";
    return model;
}

}  // namespace

void writeSyntheticModels(const fs::path& repo, const SyntheticModels& models) {
    testsupport::RepositoryLayout layout;
    layout.addModel(condStepModel(models.stepWork))
        .addModel(flowlmStepModel(models.eosPositions, models.readsCache, models.stepWork));
    layout.addModel(flowDecoderModel()).addModel(mimiDecoderModel(models.mimiShortOutputAtCall));
    layout.write(repo);
}

void writeSyntheticMimiEncoder(const fs::path& repo, bool float16Output) {
    // The integer division drops an incomplete last frame: 4000 samples give 2 frames, and samples
    // 3840 to 3999 count for nothing. The raw string stops before the dictionary's closing brace
    // so that `.half()` can be put behind the tensor.
    testsupport::TestModel model{
        .name = "mimi_encoder",
        .description = {.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {1, 1, -1})},
                        .outputs = {FeatureDescription::multiArray(
                            "conditioning", float16Output ? ArrayDataType::float16 : ArrayDataType::float32,
                            {1, -1, 1024})}},
        .torchScript = std::string(R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    frames = audio.size(2) // 1920
    means = audio[0, 0, 0:frames * 1920].reshape(frames, 1920).mean(1)
    conditioning = means.view(1, frames, 1) + torch.arange(1024).float().view(1, 1, 1024) * 0.001
    return {"conditioning": conditioning)") +
                       (float16Output ? ".half()" : "") + "}\n"};
    testsupport::writeCompiledModel(repo, model);
}

std::vector<uint8_t> characterTokenizerModel() {
    // The first piece is U+2581 in UTF-8, the mark SentencePiece uses for a space, so no piece for
    // ' ' itself is needed.
    std::vector<std::pair<std::string, float>> pieces = {{"\xE2\x96\x81", -1.0f}};
    // Ids follow the order of insertion: '!' is 1, 'A' is 33 and '~' is 94. Equal scores favour no
    // character over another.
    for (char c = '!'; c <= '~'; ++c) pieces.push_back({std::string(1, c), -1.0f});
    return model(pieces);
}

fs::path writeSyntheticRepository(const fs::path& cacheRoot, const SyntheticModels& models) {
    const fs::path repo = cacheRoot / "Models" / "pocket-tts";
    writeSyntheticModels(repo, models);
    const fs::path bin = repo / "constants_bin";
    std::vector<float> bos(32);
    // bos_emb[3] becomes 1.5, the number flowlm_step reports as value 2 of its transformer vector.
    for (std::size_t i = 0; i < bos.size(); ++i) bos[i] = float(i) * 0.5f;
    writeFloatFile(bin / "bos_emb.bin", bos);
    std::vector<float> table(4001 * 1024);
    // One row of 1024 values per token id, 0 to 4000: id 33, column 10 holds about 33.001, so an
    // embedding reveals its token.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = float(i / 1024) + 0.0001f * float(i % 1024);
    writeFloatFile(bin / "text_embed_table.bin", table);
    const Bytes tokenizer = characterTokenizerModel();
    testsupport::writeFile(bin / "tokenizer.model", std::string(tokenizer.begin(), tokenizer.end()));
    nlohmann::json state = nlohmann::json::object();
    // One float of 4 bytes per state, which has to match the {1} shapes in mimiDecoderModel and
    // the files written below.
    for (const auto& row : mimiState) state[row[0]] = {{"shape", {1}}, {"bytes", 4}};
    testsupport::writeFile(bin / "manifest.json", nlohmann::json{{"mimi_init_state", state}}.dump());
    // The zero in upsample_partial.bin is what starts the decoder's call count at 0.
    for (const auto& row : mimiState) writeFloatFile(bin / "mimi_init_state" / (std::string(row[0]) + ".bin"), {0.0f});
    writeFloatFile(bin / "alba_audio_prompt.bin", promptFrames(3));
    return repo;
}

}  // namespace pockettts_test
