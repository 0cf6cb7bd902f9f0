// GCC 12 reports string concatenations of literals as overlapping copies (its bug 105651).
#pragma GCC diagnostic ignored "-Wrestrict"
#include "G2PTestModels.h"

#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace frontendtests {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;

namespace {

// The hidden state is just the input ids as floats with a last dimension of one: ids {63, 65} come
// out as shape [1, 2, 1] holding 63.0 and 65.0, so a decoder script can read the ids back from it.
// Each script hard-codes its result key, so `output` has to be "last_hidden_state" with the mask
// and "encoder_hidden_states" without it, as both callers pass.
testsupport::TestModel encoder(const std::string& name, bool withMask, const std::string& output) {
    testsupport::TestModel m;
    m.name = name;
    m.description.inputs = {FeatureDescription::multiArray("input_ids", ArrayDataType::int32, {1, -1})};
    if (withMask)
        m.description.inputs.push_back(FeatureDescription::multiArray("attention_mask", ArrayDataType::int32, {1, -1}));
    m.description.outputs = {FeatureDescription::multiArray(output, ArrayDataType::float32, {1, -1, 1})};
    m.torchScript = withMask ? R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    return {"last_hidden_state": input_ids.float().unsqueeze(2)}
)"
                             : R"(
def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:
    return {"encoder_hidden_states": input_ids.float().unsqueeze(2)}
)";
    return m;
}

// The chosen line is spliced into the script once `idx` is known. Since n, the decoder input
// length, indexes the encoder ids directly, the echo skips ids[0]: for {1, 4, 5, 2} it yields 4 at
// n = 1, 5 at n = 2 and 2 at n = 3. Past the end, idx stays at L - 1 and the last id repeats.
std::string englishDecoderSource(DecoderScript script) {
    // Id 4 is the letter "a" in englishVocabularyJson and 2 is its eos_token_id, so the second
    // script repeats a letter without end and the third stops on the first step.
    const std::string choice = script == DecoderScript::echo        ? "nxt = int(ids[idx])"
                               : script == DecoderScript::neverEnds ? "nxt = 4"
                                                                    : "nxt = 2";
    // The check on positions and mask comes after the spliced choice and so overrules it: any
    // mismatch turns the answer into 2, the end id. For n = 3 it wants positions that begin at 2
    // and finish at 4, with 0.0 on and below the diagonal and -10000.0 above it. Only the last row
    // receives a score, so a caller must read the logits at n - 1.
    return R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor, causal_mask: Tensor) -> Dict[str, Tensor]:
    n = decoder_input_ids.size(1)
    ids = encoder_hidden_states[0, :, 0].long()
    L = ids.size(0)
    idx = n if n < L else L - 1
    )" + choice +
           R"(
    ok = bool(position_ids[0, 0] == 2) and bool(position_ids[0, n - 1] == n + 1) and bool(causal_mask[0, n - 1, n - 1] == 0.0)
    if n > 1:
        ok = ok and bool(causal_mask[0, 0, 1] == -10000.0) and bool(causal_mask[0, 1, 0] == 0.0)
    if not ok:
        nxt = 2
    logits = torch.zeros([1, n, 40])
    logits[0, n - 1, nxt] = 1.0
    return {"logits": logits}
)";
}

// Finds the id 65 (">" + 3) in the prompt and begins echoing three places after it. With ">" at
// index 4, start is 7, so n = 1 reads ids[7] and n = 2 reads ids[8]. Without a ">" start equals L,
// and the echo ends on its first step.
std::string multilingualDecoderSource(DecoderScript script, bool halfCharacter) {
    // Lines after the first carry their own four-space indentation, because only the first one
    // follows the indentation that ends the raw string below.
    std::string choice = "nxt = 1\n    if pos < L:\n        nxt = int(ids[pos])";
    // 100 is the byte 97, "a", plus 3, so the output stays readable text however long it grows.
    if (script == DecoderScript::neverEnds) choice = "nxt = 100";
    if (script == DecoderScript::firstIsEnd) choice = "nxt = 1";
    // Assigned last, so it wins over `script`. The second step has n = 2 and gives 1, the end id.
    if (halfCharacter) choice = "nxt = 1\n    if n == 1:\n        nxt = 198";  // 0xC3 + 3: a lead byte alone
    // The width 262 has room for the largest byte id, 255 + 3 = 258, and must equal the logits
    // shape declared in writeMultilingualG2P.
    return R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, encoder_attention_mask: Tensor) -> Dict[str, Tensor]:
    n = decoder_input_ids.size(1)
    ids = encoder_hidden_states[0, :, 0].long()
    L = ids.size(0)
    start = L
    for i in range(L):
        if int(ids[i]) == 65:
            start = i + 3
            break
    pos = start + n - 1
    )" + choice +
           R"(
    if int(ids[0]) != 63 or int(decoder_input_ids[0, 0]) != 0:
        nxt = 1
    logits = torch.zeros([1, n, 262])
    logits[0, n - 1, nxt] = 1.0
    return {"logits": logits}
)";
}

}  // namespace

std::string englishVocabularyJson() {
    std::string graphemes;
    std::string phonemes;
    for (char c = 'a'; c <= 'z'; ++c) {
        // "a" gets 4 and "q" gets 20. Ids 1 to 3 are kept for the special tokens named at the end
        // of the JSON.
        const int id = 4 + (c - 'a');
        if (!graphemes.empty()) graphemes += ", ";
        graphemes += "\"" + std::string(1, c) + "\": " + std::to_string(id);
        if (!phonemes.empty()) phonemes += ", ";
        phonemes += "\"" + std::to_string(id) + "\": \"" + (c == 'q' ? std::string("Q") : std::string(1, c)) + "\"";
    }
    // "ch" has a grapheme id but no phoneme entry, and "x1" is a phoneme key that is not a number,
    // so a reader of this JSON meets both irregular cases.
    return "{\"grapheme_to_id\": {" + graphemes + ", \"ch\": 30}, \"id_to_phoneme\": {" + phonemes +
           ", \"x1\": \"ignored\"}, \"bos_token_id\": 1, \"eos_token_id\": 2, \"unk_token_id\": 3}";
}

// An empty `vocabularyJson` selects the default vocabulary, so a test that wants a broken file has
// to pass some text.
void writeEnglishG2P(const std::filesystem::path& folder, DecoderScript script, const std::string& vocabularyJson) {
    std::filesystem::create_directories(folder);
    testsupport::writeFile(folder / "g2p_vocab.json",
                           vocabularyJson.empty() ? englishVocabularyJson() : vocabularyJson);
    testsupport::writeCompiledModel(folder, encoder("G2PEncoder", false, "encoder_hidden_states"));
    testsupport::TestModel decoder;
    decoder.name = "G2PDecoder";
    // Names and order follow the parameters of `forward` in englishDecoderSource; change both
    // together.
    decoder.description.inputs = {
        FeatureDescription::multiArray("decoder_input_ids", ArrayDataType::int32, {1, -1}),
        FeatureDescription::multiArray("encoder_hidden_states", ArrayDataType::float32, {1, -1, 1}),
        FeatureDescription::multiArray("position_ids", ArrayDataType::int32, {1, -1}),
        FeatureDescription::multiArray("causal_mask", ArrayDataType::float32, {1, -1, -1})};
    decoder.description.outputs = {FeatureDescription::multiArray("logits", ArrayDataType::float32, {1, -1, 40})};
    decoder.torchScript = englishDecoderSource(script);
    testsupport::writeCompiledModel(folder, decoder);
}

void writeMultilingualG2P(const std::filesystem::path& folder, DecoderScript script, bool halfCharacter) {
    std::filesystem::create_directories(folder);
    testsupport::writeCompiledModel(folder, encoder("MultilingualG2PEncoder", true, "last_hidden_state"));
    testsupport::TestModel decoder;
    decoder.name = "MultilingualG2PDecoder";
    decoder.description.inputs = {
        FeatureDescription::multiArray("decoder_input_ids", ArrayDataType::int32, {1, -1}),
        FeatureDescription::multiArray("encoder_hidden_states", ArrayDataType::float32, {1, -1, 1}),
        FeatureDescription::multiArray("encoder_attention_mask", ArrayDataType::int32, {1, -1})};
    decoder.description.outputs = {FeatureDescription::multiArray("logits", ArrayDataType::float32, {1, -1, 262})};
    decoder.torchScript = multilingualDecoderSource(script, halfCharacter);
    testsupport::writeCompiledModel(folder, decoder);
}

namespace {

// The echo models, written once beside the test program and reused by every later test process
// (each ctest entry is a process of its own, and compiling the modules is the costly part).
std::filesystem::path cachedModels() {
    // The error code keeps a failed link lookup from throwing; the folder then goes under the
    // current directory.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Named by the model sources, so a changed script never reuses old modules.
    const std::size_t key =
        std::hash<std::string>()(englishVocabularyJson() + englishDecoderSource(DecoderScript::echo) +
                                 multilingualDecoderSource(DecoderScript::echo, false));
    const auto folder =
        (ec ? std::filesystem::current_path() : exe.parent_path()) / ("echo-g2p-models-" + std::to_string(key));
    // The marker is enough to check, because the folder gets its final name by a rename of a
    // finished copy.
    if (std::filesystem::exists(folder / "complete")) return folder;
    testsupport::TemporaryDirectory scratch;
    const auto staged = scratch.path() / "models";
    writeEnglishG2P(staged / "kokoro");
    writeMultilingualG2P(staged / "charsiu-g2p-byt5");
    testsupport::writeFile(staged / "complete", "");
    // Another process may have finished first: either copy is whole, keep the one in place.
    std::filesystem::copy(staged, folder.string() + ".tmp" + std::to_string(::getpid()),
                          std::filesystem::copy_options::recursive);
    // The copy was made next to the target because a rename cannot cross file systems, and the
    // process id keeps parallel processes from sharing one. Renaming onto a folder that already
    // has content fails, which lands in `ec` instead of throwing.
    std::filesystem::rename(folder.string() + ".tmp" + std::to_string(::getpid()), folder, ec);
    if (ec) std::filesystem::remove_all(folder.string() + ".tmp" + std::to_string(::getpid()));
    return folder;
}

// The shared grapheme-to-phoneme instances read $HOME at each load: every test of this binary runs
// with a private HOME whose synthesis cache holds the echo models.
class SharedModelsEnvironment : public ::testing::Environment {
public:
    // Runs before the first test, so HOME already points at the private directory when a test
    // loads a model.
    void SetUp() override {
        home_ = std::make_unique<testsupport::TemporaryDirectory>();
        ::setenv("HOME", home_->path().c_str(), 1);
        const auto models = home_->path() / ".cache" / "brenvoaudio" / "Models";
        std::filesystem::create_directories(models);
        const auto cached = cachedModels();
        // Links spare each process a copy of the models; the link names are the folder names
        // cachedModels() wrote.
        std::filesystem::create_directory_symlink(cached / "kokoro", models / "kokoro");
        std::filesystem::create_directory_symlink(cached / "charsiu-g2p-byt5", models / "charsiu-g2p-byt5");
        // Kept in a static member because testHome() has no access to the environment object.
        path_ = home_->path();
    }
    void TearDown() override { home_.reset(); }
    static std::filesystem::path path_;

private:
    std::unique_ptr<testsupport::TemporaryDirectory> home_;
};

std::filesystem::path SharedModelsEnvironment::path_;
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only so that its initialiser registers the environment before the tests run.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SharedModelsEnvironment);

}  // namespace

// Empty until SetUp has run, so it must not be read while static objects are being initialised.
const std::filesystem::path& testHome() {
    return SharedModelsEnvironment::path_;
}

}  // namespace frontendtests
