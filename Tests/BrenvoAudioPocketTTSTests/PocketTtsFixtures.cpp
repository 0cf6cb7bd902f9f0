/*
 * Builds on disk a model repository small enough for tests, laid out as the model store looks for
 * it under a cache root. The models merely return their input, while the constants have the sizes
 * the loader demands and values that follow from their index, so a test can recognise what was
 * read back.
 */
#include "PocketTtsFixtures.h"

#include "SentencePieceBytes.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>

namespace pockettts_test {

namespace fs = std::filesystem;
using namespace platform::ml;

void writeFloatFile(const fs::path& path, const std::vector<float>& values) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

std::vector<float> promptFrames(std::size_t frames) {
    std::vector<float> values(frames * 1024);
    // Element 1029 is frame 1, column 5, and so holds 1.005.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i / 1024) + 0.001f * float(i % 1024);
    return values;
}

namespace {

testsupport::TestModel passThrough(const std::string& name) {
    return {.name = name,
            .description = {.inputs = {FeatureDescription::multiArray("x", ArrayDataType::float32, {1, -1})},
                            .outputs = {FeatureDescription::multiArray("y", ArrayDataType::float32, {1, -1})}},
            .torchScript = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": x}
)"};
}

}  // namespace

fs::path writeSyntheticRepository(const fs::path& cacheRoot) {
    const fs::path repo = cacheRoot / "Models" / "pocket-tts";
    testsupport::RepositoryLayout layout;
    for (const char* name : {"cond_step", "flowlm_step", "flow_decoder", "mimi_decoder_v2"}) {
        layout.addModel(passThrough(name));
    }
    layout.write(repo);
    const fs::path bin = repo / "constants_bin";
    std::vector<float> bos(32);
    // Element 3 is 1.5, which the store's test looks up after loading.
    for (std::size_t i = 0; i < bos.size(); ++i) bos[i] = float(i) * 0.5f;
    writeFloatFile(bin / "bos_emb.bin", bos);
    // 4001 rows of 1024 floats, exactly the 4097024 that the loader requires; any other count is
    // refused.
    std::vector<float> table(4001 * 1024);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = float(i / 1024) + 0.0001f * float(i % 1024);
    writeFloatFile(bin / "text_embed_table.bin", table);
    // The last piece is split into two literals because a hex escape takes in all hex digits that
    // follow, and "a" and "b" are hex digits.
    const Bytes tokenizer = model({{"\xE2\x96\x81", -2.0f},
                                   {"a", -1.0f},
                                   {"b", -1.0f},
                                   {"\xE2\x96\x81"
                                    "ab",
                                    -1.0f}});
    testsupport::writeFile(bin / "tokenizer.model", std::string(tokenizer.begin(), tokenizer.end()));
    testsupport::writeFile(bin / "manifest.json", R"({"mimi_init_state": {}})");
    // Three frames, so a voice loaded from here reports a promptLength of 3.
    writeFloatFile(bin / "alba_audio_prompt.bin", promptFrames(3));
    return repo;
}

}  // namespace pockettts_test
