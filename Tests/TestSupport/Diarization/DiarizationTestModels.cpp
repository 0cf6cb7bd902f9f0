/*
 * Builds small TorchScript models whose answers follow from simple arithmetic on the audio, so a
 * test can work out the expected output by hand. A function returns the input and output
 * description together with the script, and the two must agree on names and shapes. The
 * segmentation and embedding scripts both start with the text of frameFeatures and call
 * frame_features on the first waveform, so a change to framing or pitch there moves the results of
 * both.
 */
#include "TestSupport/Diarization/DiarizationTestModels.h"

namespace testsupport {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;

namespace {

// Shared by the segmentation and embedding models: per-frame energy, voicing and pitch.
const char* frameFeatures = R"(
def frame_features(self, x: Tensor) -> List[Tensor]:
    frames = x.unfold(0, 991, 270)
    frames = frames - frames.mean(dim=1, keepdim=True)
    energy = (frames * frames).mean(dim=1)
    spectrum = torch.fft_rfft(frames, 2048, 1)
    magnitude = spectrum.abs()
    ac = torch.fft_irfft(magnitude * magnitude + 0j, 2048, 1)
    band = ac[:, 40:320]
    peak = band.max(dim=1)
    lag = peak.indices.float() + 40.0
    voiced = (peak.values > 0.3 * ac[:, 0]).float() * (energy > 1e-4).float()
    pitch = 16000.0 / lag
    return [energy, voiced, pitch]
)";

}  // namespace

// The first 64 samples are skipped, which leaves 4096 for the loudness. A constant 0.05 has rms
// 0.05 and scores 1 - exp(-3), about 0.95; silence scores 0. From a zero hidden state, two such
// chunks give 0.05 and then 0.075, so a test can tell whether state is carried over.
TestModel energyVadModel() {
    return {.name = "silero-vad-unified-256ms-v6.0.0",
            .description =
                {.inputs = {FeatureDescription::multiArray("audio_input", ArrayDataType::float32, {1, 4160}),
                            FeatureDescription::multiArray("hidden_state", ArrayDataType::float32, {1, 128}),
                            FeatureDescription::multiArray("cell_state", ArrayDataType::float32, {1, 128})},
                 .outputs = {FeatureDescription::multiArray("vad_output", ArrayDataType::float32, {1, 1, 1}),
                             FeatureDescription::multiArray("new_hidden_state", ArrayDataType::float32, {1, 128}),
                             FeatureDescription::multiArray("new_cell_state", ArrayDataType::float32, {1, 128})}},
            .torchScript = R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    x = audio_input[0, 64:]
    rms = torch.sqrt(torch.mean(x * x))
    p = 1.0 - torch.exp(-60.0 * rms)
    return {"vad_output": p.reshape(1, 1, 1), "new_hidden_state": hidden_state * 0.5 + rms,
            "new_cell_state": cell_state + 1.0}
)",
            .buffers = {}};
}

TestModel echoVadModel(const std::string& probabilityName, bool withCellState) {
    std::vector<FeatureDescription> outputs{
        FeatureDescription::multiArray(probabilityName, ArrayDataType::float32, {1, 1}),
        FeatureDescription::multiArray("new_hidden_state", ArrayDataType::float32, {1, 128})};
    // The same flag adds the output here and in the script's result below, so that description and
    // script stay in step.
    if (withCellState)
        outputs.push_back(FeatureDescription::multiArray("new_cell_state", ArrayDataType::float32, {1, 128}));
    std::string result = "{\"" + probabilityName + "\": p, \"new_hidden_state\": hidden_state";
    // The new cell state is the chunk's first 64 samples followed by the old state's last 64, 128
    // values in all, so a test can read back what the caller put at the head of the chunk.
    if (withCellState) result += ", \"new_cell_state\": torch.cat([audio_input[:, :64], cell_state[:, 64:]], dim=1)";
    result += "}";
    return {.name = "silero-vad-unified-256ms-v6.0.0",
            .description = {.inputs = {FeatureDescription::multiArray("audio_input", ArrayDataType::float32, {1, 4160}),
                                       FeatureDescription::multiArray("hidden_state", ArrayDataType::float32, {1, 128}),
                                       FeatureDescription::multiArray("cell_state", ArrayDataType::float32, {1, 128})},
                            .outputs = outputs},
            .torchScript =
                "\ndef forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> "
                "Dict[str, Tensor]:\n    p = audio_input[:, 4159:4160]\n    return " +
                result + "\n",
            .buffers = {}};
}

// 160000 samples give (160000 - 991) / 270 + 1 = 589 whole frames, as the output shape says, and
// padding 15 with the 31-wide kernel keeps that length. A pitch lag of 100 samples is 160 Hz and
// counts as low; a lag of 80 is 200 Hz and counts as high. On a tie, such as loud sound with no
// voicing, class 1 wins. The chosen class scores 1 and the other six 0.
TestModel segmentationModel() {
    std::string source = frameFeatures;
    source += R"(
def smooth(self, v: Tensor) -> Tensor:
    kernel = torch.ones(1, 1, 31) / 31.0
    return torch.conv1d(v.reshape(1, 1, -1), kernel, padding=15).reshape(-1)

def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    features = self.frame_features(audio[0, 0])
    energy = features[0]
    voiced = features[1]
    pitch = features[2]
    speech = self.smooth((energy > 1e-4).float())
    low = self.smooth(voiced * (pitch < SPLIT).float())
    high = self.smooth(voiced * (pitch >= SPLIT).float())
    cls = torch.where(speech > 0.5, torch.where(low >= high, 1, 2), 0)
    scores = torch.zeros(cls.size(0), 7)
    scores = scores.scatter(1, cls.long().unsqueeze(1), 1.0)
    return {"segments": scores.unsqueeze(0)}
)";
    // SPLIT stands for the number in the script text. Each call replaces the first one left, so
    // there must be one call per use: with none left, find returns npos and replace throws.
    source.replace(source.find("SPLIT"), 5, std::to_string(pitchSplitHz));
    source.replace(source.find("SPLIT"), 5, std::to_string(pitchSplitHz));
    return {
        .name = "pyannote_segmentation",
        .description = {.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {1, 1, 160000})},
                        .outputs = {FeatureDescription::multiArray("segments", ArrayDataType::float32, {1, 589, 7})}},
        .torchScript = source,
        .buffers = {}};
}

// Only the first waveform and the first mask row are used, and the longer of frames and mask is
// cut to the shorter. An empty weight returns zeros before the division by total. The 256 centres
// lie 4/3 Hz apart, so a mean pitch of 160 Hz peaks with value 1 at index 75 and falls to about
// 0.37 at 45 Hz to either side; voices of close pitch thus get similar vectors.
TestModel embeddingModel() {
    std::string source = frameFeatures;
    source += R"(
def forward(self, waveform: Tensor, mask: Tensor) -> Dict[str, Tensor]:
    features = self.frame_features(waveform[0])
    voiced = features[1]
    pitch = features[2]
    n = min(voiced.size(0), mask.size(1))
    weight = voiced[:n] * mask[0, :n]
    total = weight.sum()
    centers = torch.linspace(60.0, 400.0, 256)
    if float(total.item()) <= 0.0:
        return {"embedding": torch.zeros(1, 256)}
    mean = (weight * pitch[:n]).sum() / total
    bump = torch.exp(-((centers - mean) / 45.0) ** 2)
    return {"embedding": bump.reshape(1, 256)}
)";
    return {.name = "wespeaker_v2",
            .description = {.inputs = {FeatureDescription::multiArray("waveform", ArrayDataType::float32, {3, 160000}),
                                       FeatureDescription::multiArray("mask", ArrayDataType::float32, {3, -1})},
                            .outputs = {FeatureDescription::multiArray("embedding", ArrayDataType::float32, {1, 256})}},
            .torchScript = source,
            .buffers = {}};
}

}  // namespace testsupport
