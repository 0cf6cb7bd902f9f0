/*
 * Builds the scripts, interface descriptions and folder layout of a fake streaming speech model
 * set, plus the audio that drives it. nemotronModels fills placeholders in four script templates,
 * and nemotronLayout places the results and a tokenizer in the tree that both write functions
 * store. At run time a code travels from nemotronChunk's samples through the preprocessor and
 * encoder channels to the joint, which turns it back into a token id. The factor 4096 and the
 * frame sizes of 160 and 1280 samples must therefore agree between the scripts and nemotronChunk.
 */
#include "TestSupport/Nemotron/NemotronTestModels.h"

#include <cstdint>

namespace testsupport {
namespace {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using platform::ml::MultiArray;

// The search resumes after the inserted text, so a replacement containing the placeholder is not
// expanded again. The placeholder must not be empty, or the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Drops an incomplete last frame: 8960 samples give 56 mel frames, fewer than 160 give none.
// Channel 0 carries each frame's mean and channel 1 its variance, which the joint needs to tell a
// constant code from ordinary sound.
const char* preprocessorSource = R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    x = audio.float()
    n = x.size(1)
    FAILCHECK
    t = n // 160
    frames = x[:, 0:t * 160].reshape(1, t, 160)
    mean = frames.mean(2, keepdim=True)
    centred = frames - mean
    var = (centred * centred).mean(2)
    mel = torch.zeros([1, 128, t])
    if t > 0:
        mel[0, 0, :] = mean[0, :, 0]
        mel[0, 1, :] = var[0]
    out = {"mel": mel, "mel_length": torch.full([1], t).int()}
    EDIT
    return out
)";

// The count is raised before the assert, so it outlives the failed call: with a limit of 2, two
// marked chunks fail and the third passes. Later lines bring their own indentation; the first
// inherits that of FAILCHECK.
const char* failCheck = R"(if n > 0 and bool(x[0, 0] == MARKER) and bool(self.failures[0] < LIMIT):
        self.failures.add_(1.0)
        assert False, "scripted preprocessing failure")";

// Reads the first 56 of the 65 mel frames as seven groups of eight. Channels 0 and 3 take mean and
// variance of a group's first mel frame, where the code sits; channel 1 takes the group's largest
// variance, so speech starting later in the frame still counts. Channel 2 is the stream position:
// cache_len 14 numbers the frames 14 to 20.
const char* encoderSource = R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor) -> Dict[str, Tensor]:
    length = torch.clamp(torch.div(mel_length.long(), 8, rounding_mode='floor'), 0, 7)
    cols = mel[0, :, 0:56].reshape(128, 7, 8)
    start = cache_len.float()[0]
    enc = torch.zeros([1, 1024, 7])
    enc[0, 0, :] = cols[0, :, 0]
    enc[0, 1, :] = cols[1, :, :].max(1)[0]
    enc[0, 2, :] = torch.arange(7).float() + start
    enc[0, 3, :] = cols[1, :, 0]
    out = {"encoded": enc, "encoded_length": length.int(), "cache_channel_out": cache_channel + 1.0, "cache_time_out": cache_time * 1.0, "cache_len_out": (cache_len.long() + length).int()}
    EDIT
    return out
)";

const char* decoderSource = R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    dec = torch.zeros([1, 640, 1])
    dec[0, 0, 0] = token.float()[0, 0]
    out = {"decoder_out": dec, "h_out": h_in + 1.0, "c_out": c_in * 1.0}
    EDIT
    return out
)";

// A constant, non-zero start is a code: 11 / 4096 gives 11 - 1 = 10. Once 10 is fed back through
// the decoder, last is 10 and the same frame yields blank 1024; a negative code skips that
// comparison. Ids outside 0 to 1023 stay blank. Loud frames without a code give 5 at even and 6 at
// odd positions, so neighbours differ and are not suppressed as repeats.
const char* jointSource = R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    code = encoder[0, 0, 0]
    var = encoder[0, 1, 0]
    pos = int(encoder[0, 2, 0])
    codeVar = encoder[0, 3, 0]
    last = int(torch.round(decoder[0, 0, 0]))
    choice = 1024
    if bool(codeVar < 1e-9) and bool(code != 0.0):
        tok = int(torch.round(torch.abs(code) * 4096.0)) - 1
        if tok >= 0 and tok < 1024:
            if bool(code < 0.0) or tok != last:
                choice = tok
    elif bool(var > 1e-4):
        tok = 5 + pos % 2
        if tok != last:
            choice = tok
    logits = torch.zeros([1, 1, 1, 1025])
    logits[0, 0, 0, choice] = 1.0
    out = {"OUTPUT": logits}
    EDIT
    return out
)";

}  // namespace

std::vector<TestModel> nemotronModels(const NemotronModelOptions& options) {
    std::vector<TestModel> models;

    TestModel preprocessor;
    preprocessor.name = "preprocessor";
    preprocessor.description.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {1, -1}),
                                       FeatureDescription::multiArray("audio_length", ArrayDataType::int32, {1})};
    preprocessor.description.outputs = {FeatureDescription::multiArray("mel", ArrayDataType::float32, {1, 128, -1}),
                                        FeatureDescription::multiArray("mel_length", ArrayDataType::int32, {1})};
    std::string check;
    if (options.failingOnMarker > 0) {
        // The marker prints as 0.062500, exactly 1/16, so the script's equality test holds. It is
        // also the code of token 255, (255 + 1) / 4096, so a chunk opening with that token fails
        // too.
        check = replaceAll(replaceAll(failCheck, "MARKER", std::to_string(nemotronFailureMarker)), "LIMIT",
                           std::to_string(options.failingOnMarker) + ".0");
        MultiArray failures({1}, ArrayDataType::float32);
        preprocessor.buffers = {{"failures", failures}};
    }
    preprocessor.torchScript = replaceAll(preprocessorSource, "FAILCHECK", check);
    models.push_back(std::move(preprocessor));

    TestModel encoder;
    encoder.name = "encoder_int8";
    encoder.description.inputs = {
        FeatureDescription::multiArray("mel", ArrayDataType::float32, {1, 128, 65}),
        FeatureDescription::multiArray("mel_length", ArrayDataType::int32, {1}),
        FeatureDescription::multiArray("cache_channel", ArrayDataType::float32, {1, 24, 70, 1024}),
        FeatureDescription::multiArray("cache_time", ArrayDataType::float32, {1, 24, 1024, 8}),
        FeatureDescription::multiArray("cache_len", ArrayDataType::int32, {1})};
    encoder.description.outputs = {
        FeatureDescription::multiArray("encoded", ArrayDataType::float32, {1, 1024, 7}),
        FeatureDescription::multiArray("encoded_length", ArrayDataType::int32, {1}),
        FeatureDescription::multiArray("cache_channel_out", ArrayDataType::float32, {1, 24, 70, 1024}),
        FeatureDescription::multiArray("cache_time_out", ArrayDataType::float32, {1, 24, 1024, 8}),
        FeatureDescription::multiArray("cache_len_out", ArrayDataType::int32, {1})};
    encoder.torchScript = encoderSource;
    models.push_back(std::move(encoder));

    TestModel decoder;
    decoder.name = "decoder";
    decoder.description.inputs = {FeatureDescription::multiArray("token", ArrayDataType::int32, {1, 1}),
                                  FeatureDescription::multiArray("token_length", ArrayDataType::int32, {1}),
                                  FeatureDescription::multiArray("h_in", ArrayDataType::float32, {2, 1, 640}),
                                  FeatureDescription::multiArray("c_in", ArrayDataType::float32, {2, 1, 640})};
    decoder.description.outputs = {FeatureDescription::multiArray("decoder_out", ArrayDataType::float32, {1, 640, 1}),
                                   FeatureDescription::multiArray("h_out", ArrayDataType::float32, {2, 1, 640}),
                                   FeatureDescription::multiArray("c_out", ArrayDataType::float32, {2, 1, 640})};
    decoder.torchScript = decoderSource;
    models.push_back(std::move(decoder));

    // Description and script share this name, so edits and type overrides must say scores when
    // jointWithoutLogits is set.
    const std::string output = options.jointWithoutLogits ? "scores" : "logits";
    TestModel joint;
    joint.name = "joint";
    joint.description.inputs = {FeatureDescription::multiArray("encoder", ArrayDataType::float32, {1, 1024, 1}),
                                FeatureDescription::multiArray("decoder", ArrayDataType::float32, {1, 640, 1})};
    joint.description.outputs = {FeatureDescription::multiArray(output, ArrayDataType::float32, {1, 1, 1, 1025})};
    joint.torchScript = replaceAll(jointSource, "OUTPUT", output);
    models.push_back(std::move(joint));

    // A model without an edit gets an empty string, so no bare EDIT name stays in its script.
    for (TestModel& model : models) {
        const auto edit = options.outputEdits.find(model.name);
        model.torchScript =
            replaceAll(model.torchScript, "EDIT", edit == options.outputEdits.end() ? "" : edit->second);
        // Changes the declared type alone; the script text stays as it is.
        for (auto& description : model.description.outputs) {
            const auto type = options.outputTypes.find(description.name);
            if (type != options.outputTypes.end()) description.dataType = type->second;
        }
    }
    return models;
}

std::string nemotronVocabularyJSON() {
    return R"({"5": "▁speech", "6": "▁heard", "10": "▁hello", "11": "▁world", "12": "s", "13": "▁again", )"
           R"("20": "▁one", "21": "▁two", "22": "▁three", "1000": "▁last"})";
}

namespace {

// Picks models by index, so it depends on the order in which nemotronModels pushes them. The
// encoder gets its own subfolder. An empty prefix is handled apart because joining it with a slash
// would make the path absolute.
RepositoryLayout nemotronLayout(const NemotronModelOptions& options, const std::string& prefix) {
    std::vector<TestModel> models = nemotronModels(options);
    RepositoryLayout layout;
    layout.addModel(models[0], prefix);
    layout.addModel(models[1], prefix.empty() ? "encoder" : prefix + "/encoder");
    layout.addModel(models[2], prefix);
    layout.addModel(models[3], prefix);
    const std::string tokenizer = options.tokenizerJSON.value_or(nemotronVocabularyJSON());
    layout.addFile(prefix.empty() ? "tokenizer.json" : prefix + "/tokenizer.json", tokenizer);
    return layout;
}

}  // namespace

std::filesystem::path writeNemotronModelFolder(const std::filesystem::path& folder,
                                               const NemotronModelOptions& options) {
    return nemotronLayout(options, "").write(folder);
}

std::filesystem::path writeNemotronRepository(const std::filesystem::path& root, const NemotronModelOptions& options) {
    return nemotronLayout(options, "nemotron_coreml_560ms").write(root);
}

// Token 10 in frame 2 fills samples 2560 to 2719 with 11 / 4096, or 88 in 16-bit PCM. Filling
// exactly one mel frame keeps its variance at zero, which the joint requires of a code. The repeat
// flag negates every code in the chunk.
std::vector<float> nemotronChunk(const std::vector<std::optional<int>>& tokens, int samples, bool repeat) {
    std::vector<float> audio(static_cast<size_t>(samples), 0.0f);
    for (size_t frame = 0; frame < tokens.size(); ++frame) {
        if (!tokens[frame]) continue;
        const float code = static_cast<float>(*tokens[frame] + 1) / 4096.0f * (repeat ? -1.0f : 1.0f);
        // Codes past the end of the buffer are cut off without an error.
        for (size_t i = frame * 1280; i < frame * 1280 + 160 && i < audio.size(); ++i) audio[i] = code;
    }
    return audio;
}

}  // namespace testsupport
