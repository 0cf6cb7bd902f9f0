/*
 * Builds the synthetic model as TorchScript text plus a matching description of its inputs and
 * outputs, and produces audio that makes it fail. The script is a template: configuration and
 * options are filled in by text replacement, and the same options name and shape the outputs in
 * the description, so the two stay in step.
 */
#include "SortformerTestModel.h"

#include <cmath>

namespace testsupport {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;

TestModel sortformerModel(const brenvo::SortformerConfig& config, const SortformerModelOptions& options) {
    const int64_t outputFrames = config.chunkMelFrames() / brenvo::SortformerConfig::subsamplingFactor;
    // Only the first s cache rows and q FIFO rows are joined to the chunk. Padding must stay out:
    // values are logarithmic, so a zero row would count as loud, with speech = sigmoid(18), nearly
    // 1. Slots 0 and 1 always add up to `speech`, because sigmoid(t) + sigmoid(-t) = 1. Indexing
    // at 100000 exceeds the 128 mel bins and raises the intended error. tanh keeps the extra work
    // finite, so multiplying its mean by 0.0 leaves the predictions unchanged.
    std::string source = R"(
def frame_preds(self, e: Tensor) -> Tensor:
    m = e[:, :128]
    speech = torch.sigmoid(2.0 * (m[:, :40].mean(1) + 9.0))
    tilt = m[:, 1:7].mean(1) - m[:, 9:13].mean(1) + 5.5
    p0 = speech * torch.sigmoid(tilt)
    p1 = speech * torch.sigmoid(-tilt)
    p2 = speech * torch.sigmoid(m[:, 96:128].mean(1) + 8.0)
    p3 = torch.zeros_like(p0) + 0.01
    return torch.stack([p0, p1, p2, p3], dim=1)

def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
    if bool(chunk.max() > 25.0):
        chunk = chunk[:, :, 100000:100001] * chunk[0, 0, 100000]
    n = int(chunk_lengths[0])
    m = (n + 7) // 8
    x = chunk[0, : m * 8].reshape(m, 8, 128).mean(1)
    emb = torch.cat([x, torch.zeros(m, 384)], dim=1)
    s = int(spkcache_lengths[0])
    q = int(fifo_lengths[0])
    seen = torch.cat([spkcache[0, :s], fifo[0, :q], emb], dim=0)
    preds = self.frame_preds(seen)
    h = seen
    for i in range(WORK_LAYERS):
        h = torch.tanh(torch.matmul(h, self.work))
    preds = preds + 0.0 * h.mean()
    full = torch.cat([emb, torch.zeros(OUTPUT_FRAMES - m, 512)], dim=0)
    lengths = torch.zeros(1) + m
    return {"PREDS": preds.unsqueeze(0), "EMBS": full.unsqueeze(0), "chunk_pre_encoder_lengths_out": lengths.int()}
)";
    // Replaces the first occurrence only, so each key must appear once in the script. A missing
    // key makes std::string::replace throw std::out_of_range.
    auto replace = [&](const std::string& key, const std::string& value) {
        source.replace(source.find(key), key.size(), value);
    };
    replace("OUTPUT_FRAMES", std::to_string(outputFrames));
    replace("WORK_LAYERS", std::to_string(options.workLayers));
    replace("PREDS", options.predictionsName);
    replace("EMBS", options.embeddingsName);
    const int64_t d = brenvo::SortformerConfig::preEncoderDims;
    platform::ml::MultiArray work({d, d}, ArrayDataType::float32);
    // A fixed pattern instead of random numbers keeps every build of the model identical. Entries
    // lie between 0 and about 0.044; for i = 1, 7919 % 1000 = 919 gives about 0.041.
    for (int64_t i = 0; i < d * d; ++i) work.data<float>()[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f / 22.6f;
    // The prediction rows are declared as -1 because their number, cache plus FIFO plus chunk,
    // changes from run to run. The script returns single-precision embeddings either way;
    // halfPrecisionEmbeddings changes just the declared type.
    return {
        .name = "Sortformer",
        .description =
            {.inputs = {FeatureDescription::multiArray("chunk", ArrayDataType::float32,
                                                       {1, config.chunkMelFrames(), 128}),
                        FeatureDescription::multiArray("chunk_lengths", ArrayDataType::int32, {1}),
                        FeatureDescription::multiArray("spkcache", ArrayDataType::float32, {1, config.spkcacheLen, d}),
                        FeatureDescription::multiArray("spkcache_lengths", ArrayDataType::int32, {1}),
                        FeatureDescription::multiArray("fifo", ArrayDataType::float32, {1, config.fifoLen, d}),
                        FeatureDescription::multiArray("fifo_lengths", ArrayDataType::int32, {1})},
             .outputs = {FeatureDescription::multiArray(options.predictionsName, ArrayDataType::float32, {1, -1, 4}),
                         FeatureDescription::multiArray(
                             options.embeddingsName,
                             options.halfPrecisionEmbeddings ? ArrayDataType::float16 : ArrayDataType::float32,
                             {1, outputFrames, d}),
                         FeatureDescription::multiArray("chunk_pre_encoder_lengths_out", ArrayDataType::int32, {1})}},
        .torchScript = source,
        .buffers = {{"work", work}}};
}

// One period is 16 samples at 16 kHz, so sample 4 is the first peak of 1e5. The count must not be
// negative, as it is cast to an unsigned size.
std::vector<float> poisonSamples(int count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<std::size_t>(i)] = 1e5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 16000.0));
    return samples;
}

}  // namespace testsupport
