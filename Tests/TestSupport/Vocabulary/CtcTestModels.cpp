/*
 * Builds two small TorchScript models, with a vocabulary and tokenizer to match, whose class
 * scores are read straight out of the audio samples, so a test decides what is recognised by
 * writing numbers into its audio. setCtcFrame stores a frame's logits in part of that frame's
 * samples, the mel model cuts them out, and the encoder scales them back and lays them out as the
 * options ask. The piece ids, the frame offset and the scale are shared by both sides and must
 * change together.
 */
#include "TestSupport/Vocabulary/CtcTestModels.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace testsupport {
namespace {

using nlohmann::json;
using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;

// The piece that marks the start of a word: id 1 in the vocabulary and the tokenizer's replacement
// for spaces.
const std::string kMark = "\xE2\x96\x81";

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would never end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

// Ids run without gaps: 0 unknown, 1 word start, 2 to 27 the letters, 28 to 37 the digits. ctcIds
// has these offsets written in, so a new piece in the middle must be followed there.
const std::map<int64_t, std::string>& ctcVocabulary() {
    static const std::map<int64_t, std::string> vocabulary = [] {
        std::map<int64_t, std::string> v{{0, "<unk>"}, {1, kMark}};
        int64_t id = 2;
        for (char c = 'a'; c <= 'z'; ++c) v[id++] = std::string(1, c);
        for (char c = '0'; c <= '9'; ++c) v[id++] = std::string(1, c);
        return v;
    }();
    return vocabulary;
}

// The blank comes right after the last piece: 38 pieces have ids 0 to 37, so the blank is 38 and
// there are 39 classes.
int64_t ctcBlankId() {
    return static_cast<int64_t>(ctcVocabulary().size());
}
int64_t ctcClassCount() {
    return ctcBlankId() + 1;
}

// Each word starts with id 1, and repeated spaces count as one: "Hi 5" gives 1, 9, 10, 1, 33. It
// works byte by byte, so a two-byte UTF-8 letter gives two unknown ids.
std::vector<int64_t> ctcIds(const std::string& text) {
    std::vector<int64_t> ids;
    bool wordStart = true;
    for (char c : text) {
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        if (wordStart) ids.push_back(1);
        wordStart = false;
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower >= 'a' && lower <= 'z')
            ids.push_back(2 + (lower - 'a'));
        else if (lower >= '0' && lower <= '9')
            ids.push_back(28 + (lower - '0'));
        else
            ids.push_back(0);
    }
    return ids;
}

std::string ctcVocabularyJSON() {
    json document = json::object();
    for (const auto& [id, piece] : ctcVocabulary()) document[std::to_string(id)] = piece;
    return document.dump();
}

std::string ctcTokenizerJSON() {
    json vocab = json::array();
    // A Unigram vocabulary has no explicit ids: a piece's place in the array is its id, which
    // holds because the map is walked in id order from 0.
    for (const auto& [id, piece] : ctcVocabulary()) vocab.push_back(json::array({piece, id == 0 ? 0.0 : -1.0}));
    const json definition = {
        {"version", "1.0"},
        {"added_tokens", json::array({{{"id", 0}, {"content", "<unk>"}, {"special", true}}})},
        // "~" is dropped, so a term made only of it encodes to nothing.
        {"normalizer",
         {{"type", "Sequence"},
          {"normalizers", json::array({{{"type", "Replace"}, {"pattern", {{"String", "~"}}}, {"content", ""}},
                                       {{"type", "Lowercase"}}})}}},
        {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", kMark}, {"prepend_scheme", "always"}}},
        {"post_processor", nullptr},
        {"decoder", {{"type", "Metaspace"}, {"replacement", kMark}}},
        {"model", {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", vocab}}},
    };
    return definition.dump();
}

std::vector<TestModel> ctcModels(const CtcModelOptions& options) {
    const std::string classes = std::to_string(ctcClassCount());
    const std::vector<int64_t> audioShape =
        options.rank1Audio ? std::vector<int64_t>{240000} : std::vector<int64_t>{1, 240000};
    TestModel mel{
        .name = "MelSpectrogram",
        .description = {
            .inputs = {FeatureDescription::multiArray(
                           "audio", options.float16Audio ? ArrayDataType::float16 : ArrayDataType::float32, audioShape),
                       FeatureDescription::multiArray("audio_length", ArrayDataType::int32, {1})},
            .outputs = {FeatureDescription::multiArray("melspectrogram_features", ArrayDataType::float32, {})}}};
    if (options.melLengthOutput)
        mel.description.outputs.push_back(FeatureDescription::multiArray("mel_length", ArrayDataType::int32, {1}));
    // The upper-case words are placeholders filled in below. From each whole block of 1280 samples
    // the model keeps the 39 from offset 960 as that frame's features, shaped 1 x classes x
    // frames; 240000 samples give 187 frames.
    std::string melSource = R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    x = audio.float().reshape(-1)
    f = x.size(0) // 1280
    frames = x[: f * 1280].reshape(f, 1280)[:, 960:960 + CLASSES]
    mel = frames.t().unsqueeze(0).contiguous()
    RANK4
    length = torch.div(audio_length.long() + 1279, 1280, rounding_mode='floor').int()
    return {"melspectrogram_features": mel, "mel_length": length}
)";
    melSource = replaceAll(melSource, "CLASSES", classes);
    melSource = replaceAll(melSource, "RANK4", options.melRank4 ? "mel = mel.unsqueeze(3)" : "");
    // The output must go from the returned dictionary as well as from the description. The text
    // has to match the source above exactly, otherwise nothing is replaced.
    if (!options.melLengthOutput) melSource = replaceAll(melSource, ", \"mel_length\": length", "");
    mel.torchScript = melSource;

    const std::string headName = options.probabilitiesHead ? "ctc_head_output" : "ctc_head_raw_output";
    TestModel encoder{
        .name = "AudioEncoder",
        .description = {
            .inputs = {FeatureDescription::multiArray("melspectrogram_features", ArrayDataType::float32, {}),
                       FeatureDescription::multiArray("mel_length", ArrayDataType::int32, {1})},
            .outputs = {FeatureDescription::multiArray(headName, ArrayDataType::float32, {})}}};
    // The script takes this extra input but never reads it; the description and the signature
    // below must both have it.
    if (options.declareInput1)
        encoder.description.inputs.push_back(
            FeatureDescription::multiArray("input_1", ArrayDataType::float16, {1, 1, 1, 1}));
    std::string encoderSource = R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor INPUT1) -> Dict[str, Tensor]:
    m = melspectrogram_features.float()
    if m.dim() == 4:
        m = m.squeeze(3)
    logits = m * SCALE
    PROBS
    LAYOUT
    return {"HEAD": out}
)";
    encoderSource = replaceAll(encoderSource, "INPUT1", options.declareInput1 ? ", input_1: Tensor" : "");
    // Multiplying undoes the division in setCtcFrame, so the logits come out as the test gave
    // them, up to rounding.
    encoderSource = replaceAll(encoderSource, "SCALE", std::to_string(kLogitScale));
    // Dimension 1 holds the classes here, so the softmax has to come before the layout step moves
    // them.
    encoderSource =
        replaceAll(encoderSource, "PROBS", options.probabilitiesHead ? "logits = torch.softmax(logits, 1)" : "");
    // From 1 x classes x frames this gives 1 x frames x classes by default, 1 x classes x 1 x
    // frames for rank 4 and frames x classes for rank 2. With both options set, rank 2 wins.
    std::string layout = "out = logits.transpose(1, 2).contiguous()";
    if (options.headRank4) layout = "out = logits.unsqueeze(2).contiguous()";
    if (options.headRank2) layout = "out = logits[0].t().contiguous()";
    encoderSource = replaceAll(encoderSource, "LAYOUT", layout);
    encoderSource = replaceAll(encoderSource, "HEAD", headName);
    encoder.torchScript = encoderSource;
    return {mel, encoder};
}

std::filesystem::path writeCtcRepository(const std::filesystem::path& root, const CtcModelOptions& options) {
    RepositoryLayout layout;
    for (TestModel& model : ctcModels(options)) layout.addModel(std::move(model));
    layout.addFile("vocab.json", ctcVocabularyJSON());
    layout.addFile("tokenizer.json", ctcTokenizerJSON());
    layout.addFile("tokenizer_config.json", R"({"model_max_length": 1000000})");
    return layout.write(root);
}

// Writes a sample for each class, giving `rest` to those not in `logits`, so an earlier setting of
// the frame is fully replaced. With 1280-sample frames, frame 2 starts its classes at 2 * 1280 +
// 960 = 3520 and its blank is at 3558. If the audio ends inside the class range, the samples
// before the end are already written when it throws.
void setCtcFrame(std::vector<float>& audio, int64_t frame, const std::map<int64_t, float>& logits, float rest) {
    const int64_t base = frame * kCtcFrameSamples + 960;
    for (int64_t v = 0; v < ctcClassCount(); ++v) {
        const auto at = static_cast<std::size_t>(base + v);
        if (at >= audio.size()) throw std::out_of_range("CTC frame beyond the audio");
        auto it = logits.find(v);
        audio[at] = (it == logits.end() ? rest : it->second) / kLogitScale;
    }
}

// `last` is not included, so 3 to 5 fills frames 3 and 4, and an empty range changes nothing.
void fillCtcBlank(std::vector<float>& audio, int64_t first, int64_t last) {
    for (int64_t t = first; t < last; ++t) setCtcFrame(audio, t, {{ctcBlankId(), 20.0f}});
}

// Uses one frame per id with no blanks between. CTC reads equal ids in neighbouring frames as one,
// so a double letter needs a blank frame placed by the caller.
void addCtcEvidence(std::vector<float>& audio, int64_t firstFrame, const std::vector<int64_t>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i)
        setCtcFrame(audio, firstFrame + static_cast<int64_t>(i), {{ids[i], 20.0f}});
}

}  // namespace testsupport
