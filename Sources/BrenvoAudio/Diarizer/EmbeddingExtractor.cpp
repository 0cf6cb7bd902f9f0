/*
 * Computes one voiceprint per speaker mask by running the embedding model once for each mask with
 * enough activity. getEmbeddings lays out the waveform once, then clears and refills a single mask
 * array before each prediction, so the runs must stay sequential. Audio shorter than the model
 * input is repeated, and the mask is repeated at the matching frame so that both stay aligned. The
 * result has one row per mask, in mask order.
 */
#include "BrenvoAudio/Diarizer/EmbeddingExtractor.h"

#include <algorithm>

#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

namespace {

// Repeats row[0, n) end to end until `length` values are filled, doubling each time.
void tile(float* row, int64_t n, int64_t length) {
    // With n = 3 and length = 10 this copies 3 values, then 4, and is done. The count never
    // exceeds n, so source and target cannot overlap. The n >= 1 test matters because an empty
    // start would add nothing and loop forever.
    while (n >= 1 && n < length) {
        const int64_t count = std::min(length - n, n);
        std::copy_n(row, count, row + n);
        n += count;
    }
}

float blockSum(const std::vector<float>& values) {
    // Blocks of eight, then the remainder, as the vector routine adds them.
    float sum = 0.0f;
    // Float addition depends on grouping, so merging the two loops could move a sum across the
    // activity threshold.
    size_t i = 0;
    for (; i + 8 <= values.size(); i += 8) {
        float block = 0.0f;
        for (size_t j = 0; j < 8; ++j) block += values[i + j];
        sum += block;
    }
    for (; i < values.size(); ++i) sum += values[i];
    return sum;
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(platform::ml::Model embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    std::vector<std::vector<float>> embeddings;
    if (masks.empty()) return embeddings;

    const auto frames = static_cast<int64_t>(masks.front().size());
    MultiArray waveform = memoryOptimizer_.createAlignedArray({3, waveformLength}, ArrayDataType::float32);
    // The first mask sets the row width for all of them; the minimum of 1 avoids a zero-width
    // array.
    MultiArray maskArray =
        memoryOptimizer_.createAlignedArray({3, std::max<int64_t>(frames, 1)}, ArrayDataType::float32);

    // Row 0 of both arrays starts at storage offset 0 and is contiguous (only rows are padded).
    float* waveRow = waveform.data<float>();
    const int64_t samples = std::min<int64_t>(static_cast<int64_t>(audio.size()), waveformLength);
    memoryOptimizer_.optimizedCopy(audio.first(static_cast<size_t>(samples)), waveform, 0, false);
    tile(waveRow, samples, waveformLength);

    // The number of mask frames covered by real audio, rounded to nearest: 101 frames with 80,000
    // samples give 8,160,000 / 160,000 = 51. Only these frames are repeated, in step with the
    // repeated waveform.
    const int64_t usedFrames = (frames * samples + waveformLength / 2) / waveformLength;
    float* maskRow = maskArray.data<float>();
    const int64_t maskStorage = maskArray.storageElementCount();

    embeddings.reserve(masks.size());
    for (const auto& mask : masks) {
        // A sum equal to the threshold still runs. A skipped mask adds a zero row, so result
        // indexes keep matching mask indexes.
        if (minActivityThreshold > blockSum(mask)) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // Clears rows 1 and 2 and the padding as well, so nothing of the previous speaker's mask
        // remains.
        std::fill(maskRow, maskRow + maskStorage, 0.0f);
        // A mask may differ in length from the first one; this bound keeps the copy and the
        // repetition inside row 0.
        const int64_t rowLength = std::min<int64_t>(static_cast<int64_t>(mask.size()), maskArray.shape()[1]);
        const int64_t copied = std::min({usedFrames, static_cast<int64_t>(mask.size()), rowLength});
        std::copy_n(mask.begin(), copied, maskRow);
        tile(maskRow, copied, rowLength);

        ZeroCopyDiarizerFeatureProvider provider(
            {{"waveform", FeatureValue(waveform)}, {"mask", FeatureValue(maskArray)}});
        prefetchToNeuralEngine(waveform);
        prefetchToNeuralEngine(maskArray);
        const platform::ml::DictionaryFeatureProvider output = wespeakerModel_.prediction(provider);
        if (const MultiArray* embedding = output.multiArray("embedding")) {
            // Index 0, because only row 0 of the inputs carries a speaker.
            embeddings.push_back(extractEmbeddingOptimized(*embedding, 0));
        } else {
            embeddings.emplace_back(embeddingSize, 0.0f);
        }
    }
    return embeddings;
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const MultiArray& output, int64_t speakerIndex) {
    const int64_t offset = speakerIndex * embeddingSize;
    std::vector<float> values(embeddingSize, 0.0f);
    try {
        const MultiArray view = memoryOptimizer_.createZeroCopyView(output, {embeddingSize}, offset);
        for (int64_t i = 0; i < embeddingSize; ++i) values[static_cast<size_t>(i)] = view.floatValue(i);
    } catch (const std::exception&) {
        // Fewer values than a row: copy what there is, zeros after it.
        const int64_t available = std::max<int64_t>(0, std::min(embeddingSize, output.count() - offset));
        // An output of 200 values at offset 0 fills 200 entries and leaves the last 56 at zero.
        for (int64_t i = 0; i < available; ++i) values[static_cast<size_t>(i)] = output.floatValue(offset + i);
    }
    return values;
}

}  // namespace brenvo
