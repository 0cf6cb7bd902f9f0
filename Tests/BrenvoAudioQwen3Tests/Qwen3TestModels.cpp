/*
 * Builds a model folder whose networks have predictable outputs, together with the values a test
 * should expect from them. The encoder copies mel columns into features, and the decoder compares
 * each input with buffers baked in from the fixture, then emits the scripted token or one naming
 * the failed check. The embedding rows written to disk, the rows the decoder expects and the
 * expected prompt all come from embeddingRow, so they agree by construction. The expected features
 * repeat the encoder script's arithmetic in C++, so a change to one needs the same change in the
 * other.
 */
#include "Qwen3TestModels.h"

#include "Platform/ML/Float16.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace qwen3test {
namespace {

using namespace platform::ml;
namespace fs = std::filesystem;

// The same sizes appear as literals in the decoder script, the feature shapes and the embeddings
// header, so they have to change together.
constexpr std::int64_t vocab = 151936, hidden = 1024;

// The product of the shape must equal the number of values, because the copy does not compare the
// two.
MultiArray floats(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    MultiArray array(std::move(shape), ArrayDataType::float32);
    std::copy(values.begin(), values.end(), array.data<float>());
    return array;
}

// The slice 0:100:8 takes columns 0, 8, … 96, which makes 13 features; repeating 128 mel values 8
// times fills the width of 1024. Without features, the output is renamed in both the description
// and the returned dictionary, so the model still runs but lacks the expected name.
testsupport::TestModel encoderModel(bool withFeatures) {
    const std::string output = withFeatures ? "audio_features" : "features";
    return {.name = "qwen3_asr_audio_encoder",
            .description = {.inputs = {FeatureDescription::multiArray("mel_input", ArrayDataType::float32,
                                                                      {1, 128, 100})},
                            .outputs = {FeatureDescription::multiArray(output, ArrayDataType::float32, {13, 1024})}},
            .torchScript = R"(
def forward(self, mel_input: Tensor) -> Dict[str, Tensor]:
    cols = mel_input[0, :, 0:100:8]
    feats = cols.transpose(0, 1).repeat(1, 8)
    return {")" + output + R"(": feats + 0.25}
)",
            .buffers = {}};
}

// Rotary rows from the defining formula in double precision, independent of the recogniser's tables.
MultiArray rotaryTable(bool cosine) {
    std::vector<float> values(512 * 128);
    for (int p = 0; p < 512; ++p) {
        for (int j = 0; j < 128; ++j) {
            // j % 64 makes the second half of a row repeat the first, so columns 1 and 65 hold the
            // same value.
            const double angle = p / std::pow(1.0e6, 2.0 * (j % 64) / 128.0);
            values[static_cast<std::size_t>(p * 128 + j)] =
                static_cast<float>(cosine ? std::cos(angle) : std::sin(angle));
        }
    }
    return floats(values, {512, 128});
}

// Turns the fixture into constant buffers for the script. The prompt and cache comparisons run
// only when expectedPrompt has rows; the shape, mask, rotary and step-row checks run either way.
testsupport::TestModel decoderModel(const Qwen3Fixture& fixture) {
    // At least one row is kept, so an empty expectation still gives a valid buffer; meta[0] then
    // tells the script to ignore it.
    const auto rows = static_cast<std::int64_t>(std::max<std::size_t>(fixture.expectedPrompt.size(), 1));
    std::vector<float> prompt(static_cast<std::size_t>(rows * hidden), 0.0f);
    for (std::size_t i = 0; i < fixture.expectedPrompt.size(); ++i) {
        std::copy(fixture.expectedPrompt[i].begin(), fixture.expectedPrompt[i].end(),
                  prompt.begin() + static_cast<std::ptrdiff_t>(i * hidden));
    }
    std::vector<std::int32_t> tokens = fixture.tokens;
    // With no tokens given, the first call answers 151645, the same token the script falls back to
    // once its list runs out.
    if (tokens.empty()) tokens.push_back(151645);
    // Step g receives the embedding of the token emitted before it.
    std::vector<float> stepRows(tokens.size() * hidden, 0.0f);
    // Row 0 stays zero because call 0 is the prefill, which is compared with the prompt buffer
    // instead. Row 1 is the embedding of tokens[0], the token that call 0 emitted.
    for (std::size_t g = 1; g < tokens.size(); ++g) {
        const auto row = embeddingRow(tokens[g - 1]);
        std::copy(row.begin(), row.end(), stepRows.begin() + static_cast<std::ptrdiff_t>(g * hidden));
    }
    MultiArray tokenArray({static_cast<std::int64_t>(tokens.size())}, ArrayDataType::int32);
    std::copy(tokens.begin(), tokens.end(), tokenArray.data<std::int32_t>());
    MultiArray meta({3}, ArrayDataType::float32);
    // The script reads meta by index: 0 switches the prompt and cache checks on, 1 is the expected
    // prompt length, 2 is the base added to a failure number.
    meta.setValue(0, fixture.expectedPrompt.empty() ? 0.0 : 1.0);
    meta.setValue(1, static_cast<double>(fixture.expectedPrompt.size()));
    meta.setValue(2, failureTokenBase);

    const std::string logitsName = fixture.decoderWithoutLogits ? "scores" : "logits";
    // The position state holds the rows consumed so far and the prompt length; zero consumed rows
    // marks the prefill. After a prompt of 20 the state is (20, 20), so the next call has n = 20
    // and g = 20 - 20 + 1 = 1 and emits tokens[1]. Shapes are tested before contents, and the
    // first failure decides the verdict. Rotary rows are compared only if nothing failed earlier,
    // and going past 512 positions counts as a shape failure. State names and shapes must match
    // the script's arguments and returned keys.
    return {.name = "qwen3_asr_decoder_stateful",
            .description =
                {.inputs = {FeatureDescription::multiArray("hidden_states", ArrayDataType::float32, {1, -1, 1024}),
                            FeatureDescription::multiArray("position_cos", ArrayDataType::float32, {1, -1, 128}),
                            FeatureDescription::multiArray("position_sin", ArrayDataType::float32, {1, -1, 128}),
                            FeatureDescription::multiArray("attention_mask", ArrayDataType::float32, {1, 1, -1, -1})},
                 .outputs = {FeatureDescription::multiArray(logitsName, ArrayDataType::float32, {1, 1, vocab})},
                 .states = {FeatureDescription::multiArray("kv_cache", ArrayDataType::float32, {512, 8}),
                            FeatureDescription::multiArray("position", ArrayDataType::float32, {2})}},
            .torchScript = R"(
def forward(self, hidden_states: Tensor, position_cos: Tensor, position_sin: Tensor, attention_mask: Tensor, kv_cache: Tensor, position: Tensor) -> Dict[str, Tensor]:
    L = hidden_states.size(1)
    n = int(position[0].item())
    checking = self.meta[0].item() > 0.5
    verdict = 0
    if n == 0:
        plen = L
        g = 0
        if position_cos.size(1) != L or position_sin.size(1) != L or attention_mask.size(2) != L or attention_mask.size(3) != L:
            verdict = 6
        elif checking and (L != int(self.meta[1].item()) or not torch.equal(hidden_states[0], self.prompt[0:L])):
            verdict = 1
        elif not torch.equal(attention_mask[0, 0], torch.triu(torch.ones(L, L), 1) * -1000000000.0):
            verdict = 3
    else:
        plen = int(position[1].item())
        g = n - plen + 1
        if L != 1 or position_cos.size(1) != 1 or attention_mask.size(2) != 1:
            verdict = 6
        elif attention_mask.size(3) != n + 1 or bool(torch.any(attention_mask != 0.0)):
            verdict = 3
        elif g < self.step_rows.size(0) and not torch.equal(hidden_states[0, 0], self.step_rows[g]):
            verdict = 4
        elif checking and not torch.equal(kv_cache[0:plen], self.prompt[0:plen, 0:8]):
            verdict = 5
    if verdict == 0:
        if n + L > 512:
            verdict = 6
        elif not torch.allclose(position_cos[0], self.cos_table[n:n + L], 0.0, 0.0001) or not torch.allclose(position_sin[0], self.sin_table[n:n + L], 0.0, 0.0001):
            verdict = 2
    if verdict != 0:
        token = int(self.meta[2].item()) + verdict
    elif g < self.tokens.size(0):
        token = int(self.tokens[g].item())
    else:
        token = 151645
    new_cache = kv_cache.clone()
    end = min(n + L, 512)
    new_cache[n:end] = hidden_states[0, 0:end - n, 0:8]
    logits = torch.zeros(1, 1, 151936)
    logits[0, 0, token] = 1.0
    new_position = torch.zeros(2)
    new_position[0] = float(n + L)
    new_position[1] = float(plen)
    return {")" + logitsName +
                           R"(": logits, "kv_cache": new_cache, "position": new_position}
)",
            .buffers = {{"prompt", floats(prompt, {rows, hidden})},
                        {"step_rows", floats(stepRows, {static_cast<std::int64_t>(tokens.size()), hidden})},
                        {"tokens", tokenArray},
                        {"meta", meta},
                        {"cos_table", rotaryTable(true)},
                        {"sin_table", rotaryTable(false)}}};
}

std::string vocabularyJson() {
    nlohmann::json vocabulary = nlohmann::json::object();
    vocabulary
        ["\xC4\xA0"
         "hello"] = helloToken;  // U+0120 stands for the space byte
    vocabulary
        ["\xC4\xA0"
         "world"] = worldToken;
    vocabulary["!"] = bangToken;
    vocabulary["lang"] = langToken;
    // The literal is split because E is a hexadecimal digit: written together, \xA0E would be read
    // as one escape.
    vocabulary
        ["\xC4\xA0"
         "English"] = englishToken;
    // Starts at 1 because verdict 0 means no failure. Verdict 3 becomes token 103, which reads "
    // mask-wrong"; the leading space keeps it apart from the word before it.
    for (int k = 1; k < 7; ++k) vocabulary[std::string("\xC4\xA0") + failureWords[k]] = failureTokenBase + k;
    return vocabulary.dump();
}

}  // namespace

// Built once on first use, sorted and without duplicates; the returned reference stays valid for
// the rest of the program. An id missing from this list has a zero row both in memory and in the
// file.
const std::vector<std::int32_t>& embeddedIds() {
    static const std::vector<std::int32_t> ids = [] {
        std::set<std::int32_t> set = {151644,    8948,      198,          151645, 872,   151669,     151676,
                                      151670,    77091,     3246,         56541,  279,   7461,       311,
                                      6364,      1467,      13,           56782,  26730, helloToken, worldToken,
                                      bangToken, langToken, englishToken, 151704, 151643};
        return std::vector<std::int32_t>(set.begin(), set.end());
    }();
    return ids;
}

std::vector<float> embeddingRow(std::int32_t tokenId) {
    std::vector<float> row(hidden, 0.0f);
    const auto& ids = embeddedIds();
    if (std::find(ids.begin(), ids.end(), tokenId) == ids.end()) return row;
    // Multiples of 2^-10 below 1: exact in half precision.
    for (std::int64_t i = 0; i < hidden; ++i) {
        // The first term depends on the token and is at least 1/64, so a listed row is never all
        // zeros; the second varies along the row. Token 1001 leaves 25, so its row starts at 26/64
        // = 0.40625. Ids with the same remainder share a row: 151643 and 151704 both leave 58.
        row[static_cast<std::size_t>(i)] = static_cast<float>((tokenId % 61 + 1) / 64.0 + (i % 16) / 1024.0);
    }
    return row;
}

void writeEmbeddingsFile(const fs::path& file) {
    // Truncating first drops the rows of an older file, which would otherwise show through where
    // this one leaves holes.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    const std::uint32_t header[2] = {151936, 1024};  // little-endian on this machine
    bool ok = ::pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    for (const std::int32_t id : embeddedIds()) {
        const auto row = embeddingRow(id);
        std::vector<std::uint16_t> halves(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) halves[i] = floatToFloat16(row[i]);
        // Rows follow the 8-byte header at 2048 bytes each, so token 1001 starts at 8 + 1001 ×
        // 2048 = 2050056. Ids must stay below 151936, since the final truncation would cut off a
        // row beyond that.
        const off_t offset = 8 + static_cast<off_t>(id) * hidden * 2;
        ok = ok && ::pwrite(fd, halves.data(), halves.size() * 2, offset) == static_cast<ssize_t>(halves.size() * 2);
    }
    // The rest stays a hole: the file has its full size without taking the space.
    ok = ok && ::ftruncate(fd, static_cast<off_t>(8 + vocab * hidden * 2)) == 0;
    ::close(fd);
    // Thrown only after the close, so a failed write does not leak the descriptor; once ok is
    // false, the remaining writes are skipped.
    if (!ok) throw std::runtime_error("cannot write " + file.string());
}

// Mirrors the encoder for windows of 100 frames, the last of which may be shorter. For 250 frames
// the windows hold 100, 100 and 50 and keep 13, 13 and (50 + 7) / 8 = 7 features; the last one
// reads frame 48 of its window. An empty spectrogram gives no features, and any other needs 128
// rows.
std::vector<std::vector<float>> expectedFeatures(const std::vector<std::vector<float>>& mel) {
    std::vector<std::vector<float>> features;
    const auto frames = static_cast<std::int64_t>(mel.empty() ? 0 : mel[0].size());
    for (std::int64_t s = 0; s < frames; s += 100) {
        const std::int64_t valid = std::min<std::int64_t>(frames - s, 100);
        const std::int64_t kept = valid == 100 ? 13 : (valid + 7) / 8;
        for (std::int64_t f = 0; f < kept; ++f) {
            std::vector<float> feature(hidden);
            for (std::int64_t i = 0; i < hidden; ++i) {
                const std::int64_t frame = 8 * f;  // always inside the valid frames
                feature[static_cast<std::size_t>(i)] =
                    mel[static_cast<std::size_t>(i % 128)][static_cast<std::size_t>(s + frame)] + 0.25f;
            }
            features.push_back(std::move(feature));
        }
    }
    return features;
}

std::vector<std::vector<float>> expectedPromptRows(const std::vector<std::int32_t>& prompt,
                                                   const std::vector<std::vector<float>>& features) {
    std::vector<std::vector<float>> rows;
    std::size_t next = 0;
    for (const std::int32_t id : prompt) {
        // Features are used up in order, one per 151676. Placeholders left over after the last
        // feature keep their own embedding row, and surplus features are ignored.
        if (id == 151676 && next < features.size()) {
            rows.push_back(features[next++]);
        } else {
            rows.push_back(embeddingRow(id));
        }
    }
    return rows;
}

fs::path writeQwen3Folder(const fs::path& folder, const Qwen3Fixture& fixture) {
    fs::create_directories(folder);
    if (fixture.encoderAsPackage) {
        testsupport::writeModelPackage(folder, encoderModel(!fixture.encoderWithoutFeatures));
    } else {
        testsupport::writeCompiledModel(folder, encoderModel(!fixture.encoderWithoutFeatures));
    }
    // Leaving out the decoder still writes the encoder, embeddings and vocabulary, so the folder
    // is incomplete in exactly one way.
    if (fixture.withDecoder) {
        if (fixture.decoderAsPackage) {
            testsupport::writeModelPackage(folder, decoderModel(fixture));
        } else {
            testsupport::writeCompiledModel(folder, decoderModel(fixture));
        }
    }
    writeEmbeddingsFile(folder / "qwen3_asr_embeddings.bin");
    testsupport::writeFile(folder / "vocab.json", vocabularyJson());
    return folder;
}

}  // namespace qwen3test
