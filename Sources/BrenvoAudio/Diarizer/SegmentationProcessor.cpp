/*
 * Runs the segmentation model on one audio chunk and turns its class scores into on/off activity
 * per frame and local speaker. getSegments copies the samples into an aligned input array, calls
 * the model and cuts the flat output into frame rows. powersetConversion then decodes each row
 * through the class table, and the model's own outputs travel along in the result.
 */
#include "BrenvoAudio/Diarizer/SegmentationProcessor.h"

#include <algorithm>
#include <array>

#include "BrenvoAudio/Diarizer/DiarizerError.h"
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

namespace {

// Local speakers active in each powerset class.
constexpr std::array<std::array<int, 2>, 7> powerset{{{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}}};
// Width of each decoded row; the speaker indices in the table must stay below it.
constexpr int localSpeakers = 3;

// Index of the first maximum (a later score wins only when strictly greater).
size_t firstMaximum(const std::vector<float>& scores) {
    size_t best = 0;
    for (size_t k = 1; k < scores.size(); ++k) {
        if (scores[k] > scores[best]) best = k;
    }
    return best;
}

// Calls mark once for each speaker in the winning class, so none, one or two times. Class 4 marks
// speakers 0 and 1; the -1 entries are padding and are skipped.
template <typename Mark>
void decodeFrame(const std::vector<float>& scores, Mark mark) {
    if (scores.empty()) return;
    const size_t k = firstMaximum(scores);
    if (k >= powerset.size()) return;
    for (int s : powerset[k]) {
        if (s >= 0) mark(s);
    }
}

}  // namespace

SegmentationProcessor::SegmentationProcessor() = default;

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::ml::Model& model,
                                                                 int64_t chunkSize) const {
    MultiArray input = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, ArrayDataType::float32);
    // A negative chunkSize is raised to 0 before the cast, which would otherwise produce a huge
    // unsigned value. Samples beyond chunkSize are dropped.
    const size_t copied = std::min(audioChunk.size(), static_cast<size_t>(std::max<int64_t>(chunkSize, 0)));
    memoryOptimizer_.optimizedCopy(audioChunk.first(copied), input, 0, true);

    ZeroCopyDiarizerFeatureProvider provider({{"audio", FeatureValue(input)}});
    prefetchToNeuralEngine(input);
    platform::ml::DictionaryFeatureProvider output = model.prediction(provider);

    const MultiArray* scores = output.multiArray("segments");
    if (!scores) throw DiarizerError::processingFailed("Missing segments output from segmentation model");

    const auto& shape = scores->shape();
    // An output with too few dimensions counts as having no frames or no classes, which decodes to
    // silence or an empty result.
    const int64_t frames = shape.size() > 1 ? shape[1] : 0;
    const int64_t classes = shape.size() > 2 ? shape[2] : 0;
    const std::vector<float> flat = scores->toFloatVector();
    Segments batch(1);
    batch[0].reserve(static_cast<size_t>(frames));
    for (int64_t f = 0; f < frames; ++f) {
        // Rows lie back to back in the flat copy: with 7 classes, frame 2 starts at element 14.
        const auto begin = flat.begin() + f * classes;
        batch[0].emplace_back(begin, begin + classes);
    }
    // The decoding reads the copied batch, so output can be moved into the result.
    return {powersetConversion(batch), std::move(output)};
}

SegmentationProcessor::Segments SegmentationProcessor::powersetConversion(const Segments& scores) {
    const size_t frames = scores.empty() ? 0 : scores[0].size();
    Segments result(scores.size(), std::vector<std::vector<float>>(frames, std::vector<float>(localSpeakers, 0.0f)));
    for (size_t b = 0; b < scores.size(); ++b) {
        // The second bound protects a batch shorter than the first; its remaining frames stay 0.
        for (size_t f = 0; f < frames && f < scores[b].size(); ++f) {
            decodeFrame(scores[b][f], [&](int s) { result[b][f][static_cast<size_t>(s)] = 1.0f; });
        }
    }
    return result;
}

}  // namespace brenvo
