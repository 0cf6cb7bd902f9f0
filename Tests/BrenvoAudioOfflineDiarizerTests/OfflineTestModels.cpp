/*
 * Builds four small TorchScript models as source text and writes them, with a psi JSON file, into
 * one repository folder. The segmentation and FBank sources both begin with the shared frame
 * features, so they agree on frame count and pitch. FBank's columns feed the embedding model,
 * whose 256 values feed the rho model in pairs. sharedOfflineModels writes the folder on first use
 * and keeps the loaded models for later callers.
 */
#include "OfflineTestModels.h"

#include <cstring>
#include <memory>

#include "TestSupport/TemporaryDirectory.h"

namespace offlinetest {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using testsupport::TestModel;

namespace {

// Per-frame energy, voicing and autocorrelation pitch of a batch of windows x [n, samples]:
// 991-sample frames every 270 samples (589 frames for 160000 samples).
const char* frameFeatures = R"(
def frame_features(self, x: Tensor) -> List[Tensor]:
    frames = x.unfold(1, 991, 270)
    frames = frames - frames.mean(dim=2, keepdim=True)
    energy = (frames * frames).mean(dim=2)
    spectrum = torch.fft_rfft(frames, 2048, 2)
    magnitude = spectrum.abs()
    ac = torch.fft_irfft(magnitude * magnitude + 0j, 2048, 2)
    band = ac[:, :, 40:320]
    peak = band.max(dim=2)
    lag = peak.indices.float() + 40.0
    voiced = (peak.values > 0.3 * ac[:, :, 0]).float() * (energy > 1e-4).float()
    pitch = 16000.0 / lag
    return [energy, voiced, pitch]
)";

// Steps of matrix products (OpenBLAS's threads, as real models' layers run) large enough to be
// shared among the prediction's threads; `result` is left as it was. The matrix depends on the
// input, so that the TorchScript optimiser cannot fold the products into a constant.
std::string busyLoop(int steps, const std::string& result) {
    if (steps <= 0) return "";
    // Each entry of the product is 512 * 0.001 * 0.001, about 0.0005, so the total stays finite
    // and 0.0 times it adds nothing. The result tensor must be finite too, or NaN spreads through
    // it. The four-space indent fits the body of forward.
    return "    spin = torch.ones(512, 512) * 0.001 + 0.0 * " + result +
           ".sum()\n    total = torch.zeros(1)\n    for step in range(" + std::to_string(steps) +
           "):\n        total = total + torch.mm(spin, spin)[0, 0]\n    " + result + " = " + result +
           " + 0.0 * total\n";
}

// Returns a suffix to append to a tensor expression; a type outside the three cases leaves the
// tensor uncast.
std::string castTo(ArrayDataType type) {
    switch (type) {
        case ArrayDataType::float64:
            return ".double()";
        case ArrayDataType::float16:
            return ".half()";
        case ArrayDataType::int32:
            return ".int()";
        default:
            return "";
    }
}

}  // namespace

// Padding of 15 with the 31-wide kernel keeps the frame count at 588 whole hops plus one, 589.
// Class 0 is silence and classes 1 to 3 are the pitch bands, so a speech frame at 200 Hz gets
// 200.0 in class 2 and 0 elsewhere. Since scatter can write to index 3, options.classes must be at
// least 4 for high voices.
TestModel segmentationModel(const SegmentationOptions& options) {
    std::string source = frameFeatures;
    source += R"(
def smooth(self, v: Tensor) -> Tensor:
    kernel = torch.ones(1, 1, 31) / 31.0
    return torch.conv1d(v.unsqueeze(1), kernel, padding=15).squeeze(1)

def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    features = self.frame_features(audio[:, 0, :])
    energy = features[0]
    voiced = features[1]
    pitch = features[2]
    speech = self.smooth((energy > 1e-4).float())
    low = self.smooth(voiced * (pitch < 140.0).float())
    mid = self.smooth(voiced * (pitch >= 140.0).float() * (pitch < 240.0).float())
    high = self.smooth(voiced * (pitch >= 240.0).float())
    best = torch.stack([low, mid, high], 2).argmax(2) + 1
    cls = torch.where(speech > 0.5, best, torch.zeros_like(best))
    scores = torch.zeros(cls.size(0), cls.size(1), CLASSES)
    scores = scores.scatter(2, cls.long().unsqueeze(2), 200.0)
BUSY    return {"OUTPUT": scores CAST}
)";
    // Each replace hits the first match in the whole source, so inserted text must not hold a
    // later placeholder, such as an output name containing CAST. If a placeholder is absent, find
    // returns npos and replace throws.
    source.replace(source.find("BUSY"), 4, busyLoop(options.busySteps, "scores"));
    source.replace(source.find("CLASSES"), 7, std::to_string(options.classes));
    source.replace(source.find("OUTPUT"), 6, options.outputName);
    source.replace(source.find("CAST"), 4, castTo(options.outputType));
    return {
        .name = "Segmentation",
        .description = {.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {-1, 1, 160000})},
                        .outputs = {FeatureDescription::multiArray(options.outputName, options.outputType,
                                                                   {-1, 589, options.classes})}},
        .torchScript = source,
        .buffers = {}};
}

// embeddingModel reads voicing and pitch as columns 1 and 2 by number, so the stacking order must
// stay as it is.
TestModel fbankModel(int busySteps) {
    std::string source = frameFeatures;
    source += R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    features = self.frame_features(audio[:, 0, :])
    stacked = torch.stack([features[0], features[1], features[2]], 2)
)" + busyLoop(busySteps, "stacked") +
              R"(    return {"fbank_features": stacked}
)";
    return {.name = "FBank",
            .description = {.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {1, 1, 160000})},
                            .outputs = {FeatureDescription::multiArray("fbank_features", ArrayDataType::float32,
                                                                       {1, 589, 3})}},
            .torchScript = source,
            .buffers = {}};
}

// The 256 centres lie 340 / 255 = 1.33 Hz apart, so a mean pitch of 120 Hz peaks at index 45 and
// falls to exp(-1), about 0.37, at 45 Hz to either side. The early return avoids dividing by a
// zero weight sum.
TestModel embeddingModel(ArrayDataType outputType) {
    std::string source = R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Dict[str, Tensor]:
    voiced = fbank_features[0, :, 1]
    pitch = fbank_features[0, :, 2]
    n = min(voiced.size(0), weights.size(1))
    weight = voiced[:n] * weights[0, :n]
    total = weight.sum()
    centers = torch.linspace(60.0, 400.0, 256)
    if float(total.item()) <= 0.0:
        return {"embedding": torch.zeros(1, 256) CAST}
    mean = (weight * pitch[:n]).sum() / total
    bump = torch.exp(-((centers - mean) / 45.0) ** 2)
    return {"embedding": bump.reshape(1, 256) CAST}
)";
    // Both return statements carry the marker, so the zero embedding and the bump get the same
    // type.
    for (int i = 0; i < 2; ++i) source.replace(source.find("CAST"), 4, castTo(outputType));
    return {.name = "Embedding",
            .description = {.inputs = {FeatureDescription::multiArray("fbank_features", ArrayDataType::float32,
                                                                      {1, 589, 3}),
                                       FeatureDescription::multiArray("weights", ArrayDataType::float32, {1, 589})},
                            .outputs = {FeatureDescription::multiArray("embedding", outputType, {1, 256})}},
            .torchScript = source,
            .buffers = {}};
}

// Adds columns 2k and 2k + 1, turning 256 into 128. The slice can shorten the row but never
// lengthen it past 128.
TestModel pldaRhoModel(int rhoValues, ArrayDataType outputType) {
    std::string source = R"(
def forward(self, embeddings: Tensor) -> Dict[str, Tensor]:
    rho = (embeddings[:, 0::2] + embeddings[:, 1::2]) * 8.0
    return {"rho": rho[:, :COUNT] CAST}
)";
    source.replace(source.find("COUNT"), 5, std::to_string(rhoValues));
    source.replace(source.find("CAST"), 4, castTo(outputType));
    return {.name = "PldaRho",
            .description = {.inputs = {FeatureDescription::multiArray("embeddings", ArrayDataType::float32, {-1, 256})},
                            .outputs = {FeatureDescription::multiArray("rho", outputType, {-1, rhoValues})}},
            .torchScript = source,
            .buffers = {}};
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t block = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) block |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) block |= bytes[i + 2];
        text += alphabet[(block >> 18) & 63];
        text += alphabet[(block >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(block >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[block & 63] : '=';
    }
    return text;
}

std::string psiFile(const std::vector<float>& values, size_t lineLength) {
    std::vector<uint8_t> bytes;
    for (float value : values) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
    std::string text = base64(bytes);
    // Inserts a backslash and an n, since JSON allows no raw line break inside a string. The step
    // of lineLength + 2 skips the two added characters. With length 4, AACAPw== is split at 4; the
    // next position, 10, equals the new size, so no break trails the text.
    if (lineLength > 0)
        for (size_t at = lineLength; at < text.size(); at += lineLength + 2) text.insert(at, "\\n");
    return R"({"metadata": {"kind": "synthetic"}, "tensors": {"psi": {"shape": [128], "data_base64": ")" + text +
           R"("}}})";
}

std::filesystem::path writeOfflineRepository(const std::filesystem::path& modelsDir, const std::vector<float>& psi,
                                             int busySteps) {
    testsupport::RepositoryLayout layout;
    layout.addModel(segmentationModel({.busySteps = busySteps}))
        .addModel(fbankModel(busySteps))
        .addModel(embeddingModel())
        .addModel(pldaRhoModel())
        .addFile("plda-parameters.json", psiFile(psi));
    return layout.write(modelsDir / "speaker-diarization-coreml");
}

const brenvo::OfflineDiarizerModels& sharedOfflineModels() {
    // Lives for the whole test process: the loaded modules read nothing from disk afterwards.
    static const auto directory = std::make_unique<testsupport::TemporaryDirectory>();
    // Declared after the directory, so the models are destroyed before it at exit. Concurrent
    // first callers wait for one initialisation, and if it throws, the next call tries again.
    static const brenvo::OfflineDiarizerModels models = [] {
        writeOfflineRepository(directory->path());
        return brenvo::OfflineDiarizerModels::load(directory->path());
    }();
    return models;
}

}  // namespace offlinetest
