// CtcKeywordSpotter: per-frame CTC log-probabilities from the two staged models.
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcKeywordSpotter.h"
#include "Platform/ML/DictionaryFeatureProvider.h"
#include "Platform/ML/MultiArray.h"

#include <algorithm>
#include <cmath>

namespace brenvo {

namespace {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

// Wraps a length as the one-element int32 array the models take. The narrowing loses nothing for
// sample counts, which are capped at 240,000 before they get here.
MultiArray int32Scalar(int64_t value) {
    MultiArray array({1}, ArrayDataType::int32);
    array.data<int32_t>()[0] = static_cast<int32_t>(value);
    return array;
}

std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

// Subtracting the maximum before exponentiating keeps each exponent at or below zero, so large
// logits cannot overflow and the sum is at least about 1. For {1, 3} at temperature 1, m is 3, s
// is 1.135 and logSum is 0.127, which gives {-2.127, -0.127}.
std::vector<float> CtcKeywordSpotter::logSoftmax(const std::vector<float>& values, float temperature) {
    if (values.empty()) return {};
    std::vector<float> x = values;
    if (temperature != 1.0f) {
        for (float& v : x) v /= temperature;
    }
    const float m = *std::max_element(x.begin(), x.end());
    float s = 0;
    for (float v : x) s += std::exp(v - m);
    const float logSum = std::log(s);
    for (float& v : x) v = v - m - logSum;
    return x;
}

// Runs one window through the mel model and then the encoder, and turns the CTC head into one
// log-probability row per frame. Samples past maxModelSamples are ignored, so longer audio has to
// be split by computeLogProbsChunked first.
CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(const float* samples, int64_t count) const {
    const int64_t n = std::min(count, maxModelSamples);

    // The mel model's "audio" input decides the array's rank and element type.
    const platform::ml::FeatureDescription* audioInput = models_.melSpectrogram.modelDescription().input("audio");
    // A model that does not describe its "audio" input gets a rank 1, 32-bit float array.
    const bool rank2 = audioInput && audioInput->shape.size() == 2;
    const ArrayDataType audioType =
        audioInput && audioInput->dataType == ArrayDataType::float16 ? ArrayDataType::float16 : ArrayDataType::float32;
    MultiArray audio(rank2 ? std::vector<int64_t>{1, maxModelSamples} : std::vector<int64_t>{maxModelSamples},
                     audioType);
    // The borrowed wrapper presents the caller's samples as an array without an intermediate copy,
    // and they serve only as the source here. They fill the first n places, and audio_length tells
    // the mel model where the real audio stops.
    audio.copyElements(MultiArray::borrowing(const_cast<float*>(samples), {n}, ArrayDataType::float32));

    DictionaryFeatureProvider melInput(
        {{"audio", FeatureValue(audio)}, {"audio_length", FeatureValue(int32Scalar(n))}});
    const DictionaryFeatureProvider melOutput = models_.melSpectrogram.prediction(melInput);
    const MultiArray* mel = melOutput.multiArray("melspectrogram_features");
    if (!mel) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    // A rank 4 mel array gives its length by shape, ahead of any mel_length output: [1, 1, 1500,
    // 80] yields 1500 even if the model reports fewer. For other ranks the reported length comes
    // first and the last axis is the fallback.
    std::optional<int64_t> melLength;
    if (mel->shape().size() == 4) {
        melLength = mel->shape()[2];
    } else if (const MultiArray* length = melOutput.multiArray("mel_length"); length && length->count() > 0) {
        melLength = static_cast<int64_t>(length->value(0));
    } else if (!mel->shape().empty()) {
        melLength = mel->shape().back();
    }
    if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

    MultiArray one({1, 1, 1, 1}, ArrayDataType::float16);
    one.fill(1.0);
    DictionaryFeatureProvider encoderInput({{"melspectrogram_features", FeatureValue(*mel)},
                                            {"mel_length", FeatureValue(int32Scalar(*melLength))},
                                            {"input_1", FeatureValue(one)}});
    const DictionaryFeatureProvider encoderOutput = models_.encoder.prediction(encoderInput);
    // The raw output is preferred, but both go through logSoftmax below. Values that are already
    // normalised log-probabilities come out of it unchanged at temperature 1, apart from rounding.
    const MultiArray* head = encoderOutput.multiArray("ctc_head_raw_output");
    if (!head) head = encoderOutput.multiArray("ctc_head_output");
    if (!head) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }

    // [1, T, V] or [1, V, 1, T]; values are read as 32-bit floats whatever the element type.
    const std::vector<int64_t>& shape = head->shape();
    if (shape.size() != 3 && shape.size() != 4) {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + shapeText(shape));
    }
    const bool timeMajor = shape.size() == 3;
    // The two layouts order the data differently. With T = 188 and V = 1025, token 2 at frame 5
    // sits at 5 * 1025 + 2 = 5127 in the rank 3 form and at 2 * 188 + 5 = 381 in the rank 4 form.
    const int64_t T = timeMajor ? shape[1] : shape[3];
    const int64_t V = timeMajor ? shape[2] : shape[1];
    std::vector<std::vector<float>> rows;
    if (T >= 1 && V >= 1) {
        const MultiArray values = head->converted(ArrayDataType::float32);  // contiguous
        const float* data = values.data<float>();
        rows.reserve(static_cast<std::size_t>(T));
        std::vector<float> row(static_cast<std::size_t>(V));
        for (int64_t t = 0; t < T; ++t) {
            for (int64_t v = 0; v < V; ++v)
                row[static_cast<std::size_t>(v)] = timeMajor ? data[t * V + v] : data[v * T + t];
            std::vector<float> logProbs = logSoftmax(row, temperature_);
            // The bias is taken off after normalisation, so a positive one lowers the blank alone
            // and leaves the other tokens' scores as they were. The row then no longer sums to
            // exactly one. A blank index outside the row is skipped.
            if (blankBias_ != 0 && blankId_ >= 0 && blankId_ < V)
                logProbs[static_cast<std::size_t>(blankId_)] -= blankBias_;
            rows.push_back(std::move(logProbs));
        }
    }

    // Frames computed from the zero padding alone are dropped.
    if (n < maxModelSamples && !rows.empty()) {
        // Each row stands for an equal share of the padded input. With 188 rows and 80,000 real
        // samples, 80,000 / (240,000 / 188) is 62.67, so 63 rows stay. Rounding up keeps the row
        // that is partly real audio, and the clamp leaves at least one.
        const double R = static_cast<double>(rows.size());
        const double kept = std::ceil(static_cast<double>(n) / (static_cast<double>(maxModelSamples) / R));
        rows.resize(static_cast<std::size_t>(std::clamp(kept, 1.0, R)));
    }
    const int64_t K = static_cast<int64_t>(rows.size());
    CtcLogProbResult result;
    // The duration comes from the real samples and the kept rows, so it shifts slightly with
    // trimming: 80,000 samples over 63 rows give 0.0794 s, a full pass of 188 rows 0.0798 s. Zero
    // marks a pass without rows, which computeLogProbsChunked tests for.
    result.frameDuration =
        K > 0 ? static_cast<double>(n) / static_cast<double>(K) / static_cast<double>(sampleRate) : 0.0;
    result.totalFrames = K;
    result.audioSamplesUsed = n;
    result.logProbs = std::move(rows);
    return result;
}

// Windows advance by 208,000 samples: 500,000 samples give [0, 240000), [208000, 448000) and
// [416000, 500000). Stopping at the first window that reaches the end means a later one is added
// only when the previous fell short, so the last window always holds more than the 32,000
// overlapping samples.
std::vector<std::pair<int64_t, int64_t>> CtcKeywordSpotter::chunkWindows(int64_t sampleCount) {
    std::vector<std::pair<int64_t, int64_t>> windows;
    if (sampleCount <= 0) return windows;
    const int64_t stride = maxModelSamples - chunkOverlapSamples;
    for (int64_t start = 0;;) {
        windows.emplace_back(start, std::min(sampleCount, start + maxModelSamples));
        if (start + maxModelSamples >= sampleCount) break;
        start += stride;
        if (start >= sampleCount) break;
    }
    return windows;
}

CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float>& samples) const {
    const int64_t N = static_cast<int64_t>(samples.size());
    std::vector<CtcLogProbResult> passes;
    for (const auto& [start, end] : chunkWindows(N)) {
        passes.push_back(computeWithStagedModels(samples.data() + start, end - start));
    }
    // Besides ending early when the first window gave no rows, this keeps the division by d below
    // from dividing by zero.
    if (passes.empty() || !(passes.front().frameDuration > 0)) return {};
    const double d = passes.front().frameDuration;
    // The overlap is 2 s, so at 0.0798 s per frame it covers 25 rows, the fraction being cut off.
    // The first window's duration serves for the whole utterance.
    const auto overlapFrames =
        static_cast<std::size_t>(static_cast<double>(chunkOverlapSamples) / static_cast<double>(sampleRate) / d);
    std::vector<std::vector<float>> stitched;
    bool first = true;
    for (CtcLogProbResult& pass : passes) {
        if (pass.logProbs.empty()) continue;
        if (first) {
            stitched = std::move(pass.logProbs);
            first = false;
            continue;
        }
        // Capping by both row counts keeps the two indexes below in range.
        const std::size_t blend = std::min(pass.logProbs.size(), std::min(stitched.size(), overlapFrames));
        // The last rows so far and the window's first rows cover the same audio: average them.
        for (std::size_t i = 0; i < blend; ++i) {
            std::vector<float>& row = stitched[stitched.size() - blend + i];
            const std::vector<float>& other = pass.logProbs[i];
            // The mean is taken on log values, so -1 and -3 become -2, the geometric mean of the
            // two probabilities.
            for (std::size_t v = 0; v < row.size() && v < other.size(); ++v) row[v] = (row[v] + other[v]) * 0.5f;
        }
        for (std::size_t i = blend; i < pass.logProbs.size(); ++i) stitched.push_back(std::move(pass.logProbs[i]));
    }
    CtcLogProbResult result;
    result.frameDuration = d;
    // Blended rows count once: with 188 rows per full pass, 500,000 samples give 188 + (188 - 25)
    // + (66 - 25) = 392 frames.
    result.totalFrames = static_cast<int64_t>(stitched.size());
    result.audioSamplesUsed = N;
    result.logProbs = std::move(stitched);
    return result;
}

}  // namespace brenvo
