/*
 * Makes one latent frame by drawing noise and moving it along the flow decoder's predicted
 * velocity. flowDecode gets its start vector from gaussianNoise, copies the transformer output
 * into a [1, dim] array and binds that once in FlowDecoderInputs. Its loop then calls step, which
 * writes the current vector and times into the bound arrays, runs the model and adds the scaled
 * velocity to the vector in place. The generator is the only thing that carries over from frame to
 * frame.
 */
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
    // A longer source is accepted and cut to its first dim values; its shape is not compared, only
    // its type and count.
    if (source.dataType() != ArrayDataType::float32 || source.count() < dim) {
        throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    }
    MultiArray flat({1, dim}, ArrayDataType::float32);
    float* out = flat.data<float>();
    // A raw copy is right only when the values lie without gaps; otherwise each one is fetched by
    // its logical index.
    if (source.isContiguous()) {
        std::memcpy(out, source.data<float>(), static_cast<std::size_t>(dim) * sizeof(float));
    } else {
        for (int64_t i = 0; i < dim; ++i) out[i] = source.floatValue(i);
    }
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

    /// One Euler step: x += velocity(x, s, t) × dt, read straight from the model's output.
    void step(std::vector<float>& x, float s, float t, float dt, const platform::ml::Model& model) {
        // The vector changed in the previous step, so it is copied in again before each
        // prediction. x must hold at least latentDim values.
        std::memcpy(latent_.data<float>(), x.data(), latentDim * sizeof(float));
        s_.data<float>()[0] = s;
        t_.data<float>()[0] = t;
        const DictionaryFeatureProvider output = model.prediction(input_);
        // The model has one output whose name is not fixed.
        const auto& features = output.dictionary();
        const MultiArray* velocity = features.empty() ? nullptr : features.begin()->second.multiArrayValue();
        // Checked before x is touched, so a bad output throws with x still as the last completed
        // step left it.
        if (!velocity || velocity->dataType() != ArrayDataType::float32 || velocity->count() < latentDim) {
            throw PocketTTSError::processingFailed("Missing flow decoder velocity output");
        }
        if (velocity->isContiguous()) {
            const float* v = velocity->data<float>();
            for (int64_t i = 0; i < latentDim; ++i) x[i] = x[i] + v[i] * dt;
        } else {
            for (int64_t i = 0; i < latentDim; ++i) x[i] = x[i] + velocity->floatValue(i) * dt;
        }
    }

private:
    MultiArray latent_;
    MultiArray s_;
    MultiArray t_;
    DictionaryFeatureProvider input_;
};

}  // namespace

std::vector<float> gaussianNoise(float temperature, SeededRNG& rng) {
    // Temperature acts as a variance: 0.25 scales the noise by 0.5, and 0 gives zeros while the
    // loop still draws its numbers.
    const float scale = std::sqrt(temperature);
    constexpr float epsilon = std::numeric_limits<float>::denorm_min();  // 2^-149: keeps the log finite
    constexpr float twoPi = 6.2831850f;                                  // bits 0x40C90FDA
    std::vector<float> noise(latentDim);
    for (float& value : noise) {
        // Two separate statements fix the draw order, u1 before u2; swapping them would change the
        // noise for a given seed.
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
    // Drawn before the output check and the early return, so the generator moves on by the same
    // amount even when no step is run.
    std::vector<float> x = gaussianNoise(temperature, rng);
    const MultiArray flat = reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim);
    if (numSteps <= 0) return x;
    const float dt = 1.0f / static_cast<float>(numSteps);
    FlowDecoderInputs inputs(flat);
    for (int64_t k = 0; k < numSteps; ++k) {
        // Both times come from k instead of a running sum, so rounding does not build up. With 8
        // steps dt is 0.125, and k = 3 gives s = 0.375 and t = 0.5.
        const float s = dt * static_cast<float>(k);
        const float t = dt * static_cast<float>(k + 1);
        inputs.step(x, s, t, dt, model);
    }
    return x;
}

}  // namespace brenvo::PocketTtsSynthesizer
