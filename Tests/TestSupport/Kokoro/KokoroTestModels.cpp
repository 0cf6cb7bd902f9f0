// GCC 12 reports string concatenations of literals as overlapping copies (its bug 105651).
#pragma GCC diagnostic ignored "-Wrestrict"
#include "TestSupport/Kokoro/KokoroTestModels.h"

#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/TemporaryDirectory.h"

#include "Platform/ML/Model.h"

namespace testsupport {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using platform::ml::MultiArray;

namespace {

// Wraps a number as a one-element int32 array, the form in which the generated script reads its
// parameters, as in `int(self.extra[0])`. Values must fit int32, although the fields they come
// from are 64-bit.
MultiArray scalar(int64_t value) {
    MultiArray a({1}, ArrayDataType::int32);
    a.setValue(0, static_cast<double>(value));
    return a;
}

}  // namespace

// Assembles the TorchScript source from a fixed body, an optional busy loop and a return
// statement. Numbers from `spec` reach the script as buffers, so the body is the same for every
// spec. Only `audioName` is spliced into the source text, so it must need no escaping inside a
// quoted string.
std::filesystem::path writeKokoroModel(const std::filesystem::path& folder, const SyntheticKokoro& spec) {
    testsupport::TestModel m;
    m.name = spec.name;
    // The order must match the parameters of `forward` below, because inputs are passed in
    // description order.
    m.description.inputs = {FeatureDescription::multiArray("input_ids", ArrayDataType::int32, {1, spec.tokens}),
                            FeatureDescription::multiArray("attention_mask", ArrayDataType::int32, {1, spec.tokens}),
                            FeatureDescription::multiArray("ref_s", ArrayDataType::float32, {1, spec.refDim}),
                            FeatureDescription::multiArray("random_phases", ArrayDataType::float32, {1, 9})};
    m.description.outputs = {FeatureDescription::multiArray(spec.audioName, spec.audioType, {1, -1})};
    // The declared outputs and the dictionary built in `result` depend on the same flag and must
    // change together.
    if (spec.withLength)
        m.description.outputs.push_back(
            FeatureDescription::multiArray("audio_length_samples", ArrayDataType::int32, {1}));
    // `unsqueeze(0)` turns the one-dimensional audio into the declared shape {1, -1}.
    const std::string result =
        spec.withLength ? "{\"" + spec.audioName + "\": audio.unsqueeze(0), \"audio_length_samples\": self.reported}"
                        : "{\"" + spec.audioName + "\": audio.unsqueeze(0)}";
    // Scalar steps that keep the predicting thread busy; the audio stays as it is.
    const std::string busyLoop = spec.busyLoops > 0 ? R"(    spin = torch.zeros([1])
    for step in range(int(self.busy_loops[0])):
        spin = spin + 1.0
    audio = audio + 0.0 * spin[0]
)"
                                                    : "";
    // With the default spec and a mask holding 10 ones, `count` is 600 * 10 + 0 = 6000 samples.
    // The token row repeats under them: sample 70 reads position 70 % 64 = 6.
    m.torchScript = std::string(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor, ref_s: Tensor, random_phases: Tensor) -> Dict[str, Tensor]:
    T = input_ids.size(1)
    valid = int(attention_mask.sum())
    count = int(self.per_token[0]) * valid + int(self.extra[0])
    if int(self.failing[0]) == 1:
        count = int(self.per_token[7])  # out of range: the prediction fails
    idx = torch.arange(count) % T
    audio = input_ids[0].float()[idx] + 0.25 * attention_mask[0].float()[idx] + ref_s[0, 0] + random_phases.sum()
)") + busyLoop + "    return " +
                    result + "\n";
    // Each name here is read as `self.<name>` in the script above, so a rename has to be made in
    // both places.
    m.buffers = {{"per_token", scalar(spec.perToken)},
                 {"extra", scalar(spec.extra)},
                 {"reported", scalar(spec.reported)},
                 {"failing", scalar(spec.failing ? 1 : 0)},
                 {"busy_loops", scalar(spec.busyLoops)}};
    return testsupport::writeCompiledModel(folder, m);
}

platform::ml::Model loadKokoroModel(const std::filesystem::path& folder, const SyntheticKokoro& model) {
    return platform::ml::Model::load(writeKokoroModel(folder, model));
}

// Repeats the script's arithmetic in C++, with the mask's ones taken to be at the front. The
// script also adds the sum of `random_phases`, which is left out here, so the two agree when that
// sum is zero. `fittedIds` must not be empty unless `count` is 0, because its size is the divisor.
// Ids {5, 7} with `maskOnes` 1, `ref0` 0.5 and `count` 3 give 5.75, 7.5, 5.75.
std::vector<float> expectedKokoroAudio(const std::vector<int32_t>& fittedIds, int64_t maskOnes, float ref0,
                                       int64_t count) {
    std::vector<float> out(static_cast<std::size_t>(count));
    const std::size_t t = fittedIds.size();
    for (std::size_t j = 0; j < out.size(); ++j) {
        const std::size_t k = j % t;
        out[j] = static_cast<float>(fittedIds[k]) + (static_cast<int64_t>(k) < maskOnes ? 0.25f : 0.0f) + ref0;
    }
    return out;
}

std::string kokoroVocabularyJson() {
    std::string entries;
    // Appended rather than summed: GCC 12 at -O3 sees a false overflow in `"literal" + string`.
    for (char c = 'a'; c <= 'z'; ++c)
        entries.append("\"").append(1, c).append("\": ").append(std::to_string(1 + (c - 'a'))).append(", ");
    // The letter loop leaves a trailing comma and space, which the entry for the space character
    // follows, so the JSON stays valid.
    return "{\"vocab\": {" + entries + "\" \": 27, \".\": 28, \",\": 29, \"!\": 30, \"?\": 31}, \"version\": 1}";
}

const std::vector<std::string>& kokoroLexiconWords() {
    static const std::vector<std::string> words{"hello", "world", "the",  "cat",  "sat",  "on",  "mat", "a",  "dog",
                                                "runs",  "fast",  "it",   "is",   "good", "day", "we",  "go", "home",
                                                "now",   "and",   "then", "rest", "sun",  "sky", "it's"};
    return words;
}

// Dimension 3 starting at 0.5 gives [0.500000, 0.625000, 0.750000], and dimension 0 gives an empty
// list.
std::string flatVoiceJson(int dimension, float first) {
    std::string out = "[";
    for (int i = 0; i < dimension; ++i) out += (i ? ", " : "") + std::to_string(first + 0.125f * static_cast<float>(i));
    return out + "]";
}

namespace {

std::string lexiconJson() {
    std::string lower;
    for (const std::string& w : kokoroLexiconWords()) {
        std::string tokens;
        // Characters other than a to z are skipped, so "it's" is spelled i, t, s and every token
        // exists in the letter vocabulary.
        for (char c : w)
            if (c >= 'a' && c <= 'z') tokens += std::string(tokens.empty() ? "" : ", ") + "\"" + c + "\"";
        lower += std::string(lower.empty() ? "" : ", ") + "\"" + w + "\": [" + tokens + "]";
    }
    return "{\"lower\": {" + lower + "}, \"caseSensitive\": {\"NASA\": [\"n\", \"a\", \"s\", \"a\"]}}";
}

}  // namespace

void writeKokoroCache(const std::filesystem::path& kokoro) {
    std::filesystem::create_directories(kokoro / "voices");
    writeKokoroModel(kokoro, SyntheticKokoro{});
    SyntheticKokoro fifteen;
    fifteen.name = "kokoro_21_15s";
    fifteen.tokens = 128;
    writeKokoroModel(kokoro, fifteen);
    // The repository's grapheme-to-phoneme entries must exist for the models to count as cached.
    std::filesystem::create_directories(kokoro / "G2PEncoder.mlmodelc");
    std::filesystem::create_directories(kokoro / "G2PDecoder.mlmodelc");
    writeFile(kokoro / "g2p_vocab.json", "{}");
    writeFile(kokoro / "vocab_index.json", kokoroVocabularyJson());
    writeFile(kokoro / "us_lexicon_cache.json", lexiconJson());
    // The width 8 equals the default `refDim` that both models above keep, so the voice's values
    // fill their `ref_s` input.
    writeFile(kokoro / "voices" / "af_heart.json", flatVoiceJson(8, 0.5f));
}

}  // namespace testsupport
