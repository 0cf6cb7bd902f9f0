#include "BrenvoAudio/TTS/PocketTTS/PocketTtsFlowDecoder.h"

#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace brenvo::PocketTtsSynthesizer {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

namespace {

constexpr int64_t latentDim = PocketTtsConstants::latentDim;

/// A new [1, dim] array of the first dim float32 values of `source`.
MultiArray reshapeToFlat(const MultiArray& source, int64_t dim) {
    const std::vector<float> values = readFloats(&source, dim, "flowlm_step transformer output");
    MultiArray flat({1, dim}, ArrayDataType::float32);
    std::memcpy(flat.data<float>(), values.data(), values.size() * sizeof(float));
    return flat;
}

/// The flow decoder's inputs for one latent frame, made once and refilled for each of its steps:
/// the arrays are shared handles, so the provider sees what is written into them.
class FlowDecoderInputs {
public:
    explicit FlowDecoderInputs(const MultiArray& transformerOut)
        : latent_({1, latentDim}, ArrayDataType::float32),
          s_({1, 1}, ArrayDataType::float32),
          t_({1, 1}, ArrayDataType::float32) {
        input_.set("transformer_out", FeatureValue(transformerOut));
        input_.set("latent", FeatureValue(latent_));
        input_.set("s", FeatureValue(s_));
        input_.set("t", FeatureValue(t_));
    }

    std::vector<float> velocity(const std::vector<float>& latent, float s, float t, const platform::ml::Model& model) {
        std::memcpy(latent_.data<float>(), latent.data(), latentDim * sizeof(float));
        s_.data<float>()[0] = s;
        t_.data<float>()[0] = t;
        const DictionaryFeatureProvider output = model.prediction(input_);
        // The model has one output whose name is not fixed.
        const auto& features = output.dictionary();
        const MultiArray* velocity = features.empty() ? nullptr : features.begin()->second.multiArrayValue();
        return readFloats(velocity, latentDim, "flow decoder velocity output");
    }

private:
    MultiArray latent_;
    MultiArray s_;
    MultiArray t_;
    DictionaryFeatureProvider input_;
};

}  // namespace

std::vector<float> gaussianNoise(float temperature, SeededRNG& rng) {
    const float scale = std::sqrt(temperature);
    constexpr float epsilon = std::numeric_limits<float>::denorm_min();  // 2^-149: keeps the log finite
    constexpr float twoPi = 6.2831850f;                                  // bits 0x40C90FDA
    std::vector<float> noise(latentDim);
    for (float& value : noise) {
        const float u1 = rng.nextUnitClosed();
        const float u2 = rng.nextUnitClosed();
        const float radius = std::sqrt(-2.0f * std::log(u1 + epsilon));
        const float angle = std::cos(twoPi * u2);
        value = scale * (radius * angle);
    }
    return noise;
}

std::vector<float> flowDecode(const MultiArray& transformerOut, int64_t numSteps, float temperature,
                              const platform::ml::Model& model, SeededRNG& rng) {
    std::vector<float> x = gaussianNoise(temperature, rng);
    const MultiArray flat = reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim);
    if (numSteps <= 0) return x;
    const float dt = 1.0f / static_cast<float>(numSteps);
    FlowDecoderInputs inputs(flat);
    for (int64_t k = 0; k < numSteps; ++k) {
        const float s = dt * static_cast<float>(k);
        const float t = dt * static_cast<float>(k + 1);
        const std::vector<float> v = inputs.velocity(x, s, t, model);
        for (int64_t i = 0; i < latentDim; ++i) x[i] = x[i] + v[i] * dt;
    }
    return x;
}

}  // namespace brenvo::PocketTtsSynthesizer
