/*
 * Turns segmented chunks of a recording into one embedding per active speaker and chunk, each with
 * its time span and PLDA features. Chunks are read from a channel, their audio is cut out and
 * collected, and each full batch goes through the filter-bank model. Every speaker's frame weights
 * then become a mask, and the embedding model runs on the shared features with that mask. Finished
 * embeddings wait in a second batch for the PLDA transform, and reach the result only after it.
 * The constructor fixes the input shapes and batch limit from the models' descriptions, and the
 * extraction keeps its running state in local variables.
 */
#include "BrenvoAudio/Diarizer/Offline/OfflineEmbeddingExtractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "BrenvoAudio/Diarizer/DiarizerError.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineModelOutputs.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineSegmentationProcessor.h"
#include "BrenvoAudio/Diarizer/Offline/WeightInterpolation.h"
#include "BrenvoAudio/Shared/ArrayAudioSampleSource.h"
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"
#include "Platform/Core/CancellationError.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using platform::ml::FeatureType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using Clock = std::chrono::steady_clock;

namespace {

// A frame counts as active for a speaker only above this weight. It decides overlap and the first
// and last active frame, while the tests for an empty mask use the plain sum of weights.
constexpr float activeMask = 0.001f;

// Takes the last dimension if it is positive, otherwise the one before it, otherwise the fallback.
// Shape {1, 589} gives 589, {589, 0} also gives 589, and {0, 0} or no description gives the
// fallback.
int64_t resolveElementCount(const FeatureDescription* constraint, int64_t fallback) {
    if (constraint == nullptr || constraint->shape.empty()) return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() > 0) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] > 0) return shape[shape.size() - 2];
    return fallback;
}

int64_t dimensionHint(const FeatureDescription* constraint) {
    return constraint == nullptr ? 0 : static_cast<int64_t>(constraint->shape.size());
}

// Keeps the model's own rank when it declares a shape and replaces only dimensions below 1, by the
// fallback's value at the same position or by its last value beyond its end. With fallback {1, 1,
// 160000}, shape {1, 1, 0} becomes {1, 1, 160000}.
std::vector<int64_t> sanitizedShape(const FeatureDescription* constraint, const std::vector<int64_t>& fallback) {
    std::vector<int64_t> shape = constraint != nullptr && !constraint->shape.empty() ? constraint->shape : fallback;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] < 1) shape[i] = i < fallback.size() ? fallback[i] : fallback.empty() ? 1 : fallback.back();
        shape[i] = std::max<int64_t>(1, shape[i]);
    }
    return shape;
}

std::string joinShape(const std::vector<int64_t>& shape) {
    std::string text;
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00d7" : "") + std::to_string(shape[i]);
    return text;
}

// Writes values in logical order into an aligned array whose rows may be padded.
void copyIntoArray(MultiArray& array, const float* values, int64_t count) {
    // Copies row by row, since a row's start in storage may differ from its logical index. With
    // rows of 4 and a count of 10, the copies start at logical 0, 4 and 8, and the last takes 2
    // values. The array must hold float32, and count may exceed neither the array nor the source,
    // which callers ensure with a minimum.
    auto* base = static_cast<float*>(array.dataPointer());
    const int64_t rowLength = array.shape().empty() ? 1 : std::max<int64_t>(1, array.shape().back());
    for (int64_t written = 0; written < count; written += rowLength) {
        const int64_t n = std::min(rowLength, count - written);
        std::copy(values + written, values + written + n, base + array.storageOffset(written));
    }
}

MultiArray alignedArray(const std::vector<int64_t>& shape) {
    try {
        // Whatever the allocation throws is reported as the one diarizer error for memory, so
        // callers need not know the allocator's own errors.
        return ANEMemoryUtils::createAlignedArray(shape, ArrayDataType::float32, true);
    } catch (const std::exception&) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

// The pattern must consume exactly one double. Text longer than 63 characters is cut off by the
// buffer size, not written past it.
std::string formatEmbeddingValue(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(platform::ml::Model fbankModel, platform::ml::Model embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Logs and throws, so code after a failed check does not run and the pointers tested below can
    // be dereferenced.
    auto reject = [&](const std::string& text) {
        logger_.error(text);
        throw OfflineDiarizationError::modelNotLoaded(text);
    };
    // Reads the members, not the constructor parameters, which have already been moved from.
    const auto& fbank = fbankModel_.modelDescription();
    const auto& embedding = embeddingModel_.modelDescription();
    const FeatureDescription* audioInput = fbank.input("audio");
    if (audioInput == nullptr || audioInput->type != FeatureType::multiArray)
        reject("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    windowSamples_ = config_.samplesPerWindow();
    // The model may take fewer samples than a window holds, but no more than a window is ever
    // supplied. With a window of 160000, a model length of 80000 gives 80000 and one of 200000
    // gives 160000.
    audioSampleCount_ = std::max<int64_t>(1, std::min(resolveElementCount(audioInput, windowSamples_), windowSamples_));
    {
        // The minimum rank of 3 matters only when the model declares no shape; the input is then
        // {1, 1, audioSampleCount_}. A declared shape keeps its own rank.
        const int64_t rank = std::max<int64_t>(dimensionHint(audioInput), 3);
        std::vector<int64_t> fallback(static_cast<size_t>(rank), 1);
        fallback.back() = audioSampleCount_;
        fbankInputShape_ = sanitizedShape(audioInput, fallback);
    }
    const FeatureDescription* fbankOutput = fbank.output("fbank_features");
    if (fbankOutput == nullptr || fbankOutput->type != FeatureType::multiArray)
        reject("FBANK model missing `fbank_features` multiarray output");
    const FeatureDescription* featureInput = embedding.input("fbank_features");
    if (featureInput == nullptr || featureInput->type != FeatureType::multiArray)
        reject("Embedding model missing `fbank_features` multiarray input");
    const FeatureDescription* weightsInput = embedding.input("weights");
    if (weightsInput == nullptr || weightsInput->type != FeatureType::multiArray)
        reject("Embedding model missing `weights` multiarray input");
    // The number of weights the embedding model takes per window. Masks with another frame count
    // are resampled to it; 589 applies when the model declares no usable dimension.
    weightFrameCount_ = std::max<int64_t>(1, resolveElementCount(weightsInput, 589));
    {
        const int64_t rank = std::max<int64_t>(dimensionHint(weightsInput), 2);
        std::vector<int64_t> fallback(static_cast<size_t>(rank), 1);
        fallback.back() = weightFrameCount_;
        weightInputShape_ = sanitizedShape(weightsInput, fallback);
    }
    // Limits both queues: windows waiting for the filter bank and embeddings waiting for PLDA. A
    // configured 0 becomes 1, and 64 becomes 32.
    modelBatchLimit_ = std::clamp<int64_t>(config_.embedding.batchSize, 1, 32);
    if (embedding.output("embedding") == nullptr) reject("Embedding model missing `embedding` multiarray output");
    logger_.debug("Offline embedding configured with FBANK input audio[" + joinShape(fbankInputShape_) +
                  "] \u2192 fbank_features; embedding consumes fbank_features + weights[" +
                  joinShape(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                  "), maxBatch=" + std::to_string(modelBatchLimit_) + ", output=embedding");
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    ArrayAudioSampleSource source(audio);
    // Runs an already finished segmentation through the streaming overload. All chunks are queued
    // before any is read, which works only because sending to this channel does not wait for a
    // reader.
    platform::Channel<SegmentationChunk> stream;
    for (int64_t i = 0; i < segmentation.numChunks; ++i) {
        const auto index = static_cast<size_t>(i);
        // A chunk without weights has no speaker to embed. The index passed on stays the original
        // one, so skipped chunks leave gaps and do not renumber the rest.
        if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
        stream.send(SegmentationChunk{
            i,
            index < segmentation.chunkOffsets.size()
                ? segmentation.chunkOffsets[index]
                : config_.segmentation.windowDurationSeconds * static_cast<double>(i),
            segmentation.frameDuration,
            index < segmentation.logProbs.size() ? segmentation.logProbs[index] : std::vector<std::vector<float>>{},
            segmentation.speakerWeights[index]});
    }
    // The reading loop ends normally only when the channel reports its end, so the stream must be
    // finished before it is handed over.
    stream.finish();
    return extractEmbeddings(source, stream, stop);
}

MultiArray OfflineEmbeddingExtractor::runFbankModel(const MultiArray& audioArray) const {
    // One input yields one output or an exception, so the front element exists.
    auto outputs = runFbankBatch({audioArray});
    return outputs.front();
}

// Runs one prediction per window, in order. Output i belongs to input i, and flushFbank relies on
// this when it pairs features with chunk details by position.
std::vector<MultiArray> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MultiArray>& audioArrays) const {
    std::vector<MultiArray> result;
    result.reserve(audioArrays.size());
    for (size_t i = 0; i < audioArrays.size(); ++i) {
        prefetchToNeuralEngine(audioArrays[i]);
        const auto output =
            fbankModel_.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", FeatureValue(audioArrays[i])}}));
        const MultiArray* features = output.multiArray("fbank_features");
        if (features == nullptr)
            throw OfflineDiarizationError::processingFailed(
                "FBANK model missing fbank_features output at batch index " + std::to_string(i));
        result.push_back(*features);
    }
    return result;
}

MultiArray OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    MultiArray array = alignedArray(weightInputShape_);
    // Three limits apply: the weights given, the frames the model takes and the room in the array.
    const int64_t count = std::min({static_cast<int64_t>(weights.size()), weightFrameCount_, array.count()});
    copyIntoArray(array, weights.data(), count);
    return array;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const MultiArray& fbankFeatures,
                                                                const MultiArray& weightsArray) const {
    prefetchToNeuralEngine(fbankFeatures);
    prefetchToNeuralEngine(weightsArray);
    const auto output = embeddingModel_.prediction(ZeroCopyDiarizerFeatureProvider(
        {{"fbank_features", FeatureValue(fbankFeatures)}, {"weights", FeatureValue(weightsArray)}}));
    const MultiArray* embedding = output.multiArray("embedding");
    if (embedding == nullptr)
        throw OfflineDiarizationError::processingFailed("Embedding model missing embedding output");
    const float* values = denseFloat32Values(*embedding, embedding->count(), "Embedding", "embedding");
    // The values are copied out because the pointer refers to the output held by this call and
    // must not outlive it.
    return std::vector<float>(values, values + embedding->count());
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const StreamingAudioSampleSource& audioSource,
                                                                         platform::Channel<SegmentationChunk>& stream,
                                                                         std::stop_token stop) const {
    // Chunk details kept beside each waiting window. fbankInfos and fbankInputs are filled and
    // cleared together, so the same index means the same window in both.
    struct BatchInfo {
        int64_t chunkIndex;
        double chunkOffsetSeconds;
        double frameDuration;
        std::vector<std::vector<float>> speakerWeights;
    };
    const int64_t W = windowSamples_;
    const int64_t B = modelBatchLimit_;
    const int64_t sampleCount = audioSource.sampleCount();
    const double sampleRate = static_cast<double>(config_.segmentation.sampleRate);
    std::vector<float> window(static_cast<size_t>(W));
    std::vector<MultiArray> fbankInputs;
    std::vector<BatchInfo> fbankInfos;
    // Runs parallel to pending: entry i here is the embedding of pending[i], so both must grow and
    // be cleared together.
    std::vector<std::vector<float>> pendingEmbeddings;
    std::vector<TimedEmbedding> pending;
    std::vector<TimedEmbedding> result;
    Clock::duration fbankTotal{}, maskTotal{}, resampleTotal{}, embeddingTotal{}, pldaTotal{};
    int64_t windows = 0, evaluations = 0, embeddingsMade = 0, fallbackMasks = 0, emptyMasks = 0;
    int64_t fbankBatches = 0, pldaBatches = 0, projected = 0;
    double activitySum = 0;

    // One throwaway run with silent audio and zero weights takes the first-call cost before real
    // chunks arrive. A failure here is only logged; if the models really cannot run, the first
    // real window raises the error.
    try {
        MultiArray zeroAudio = alignedArray(fbankInputShape_);
        MultiArray features = runFbankModel(zeroAudio);
        (void)runEmbeddingModel(features,
                                prepareWeightsInput(std::vector<float>(static_cast<size_t>(weightFrameCount_), 0.0f)));
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }

    auto flushPlda = [&] {
        if (pending.empty()) return;
        const auto start = Clock::now();
        auto rho = pldaTransform_.transform(pendingEmbeddings, stop);
        pldaTotal += Clock::now() - start;
        ++pldaBatches;
        projected += static_cast<int64_t>(rho.size());
        // An entry enters the result only together with its PLDA features, matched by position.
        for (size_t i = 0; i < pending.size() && i < rho.size(); ++i) {
            pending[i].rho128 = std::move(rho[i]);
            result.push_back(std::move(pending[i]));
        }
        pending.clear();
        pendingEmbeddings.clear();
    };

    // Takes the waiting windows through features, masks and embeddings. One filter-bank output
    // serves every speaker of its window, and only the weights differ between the embedding runs.
    auto flushFbank = [&] {
        if (fbankInputs.empty()) return;
        const auto start = Clock::now();
        auto outputs = runFbankBatch(fbankInputs);
        fbankTotal += Clock::now() - start;
        ++fbankBatches;
        for (size_t b = 0; b < fbankInfos.size(); ++b) {
            const auto& info = fbankInfos[b];
            const auto L = static_cast<int64_t>(info.speakerWeights.size());
            const int64_t S = L > 0 ? static_cast<int64_t>(info.speakerWeights.front().size()) : 0;
            if (L == 0 || S == 0) continue;
            const double frameDuration = info.frameDuration;
            // Compared in doubles: a tiny frame duration must not overflow an integer frame count.
            const double minFrames =
                frameDuration > 0
                    ? std::max(1.0, std::ceil(config_.embedding.minSegmentDurationSeconds / frameDuration))
                    : 1.0;
            // Marks frames where two or more speakers are active. With excludeOverlap off it stays
            // all zero, and the clean mask below equals the full one.
            std::vector<char> overlap(static_cast<size_t>(L), 0);
            if (config_.embedding.excludeOverlap) {
                for (int64_t f = 0; f < L; ++f) {
                    int active = 0;
                    for (float w : info.speakerWeights[static_cast<size_t>(f)])
                        if (w > activeMask) ++active;
                    overlap[static_cast<size_t>(f)] = active >= 2;
                }
            }
            for (int64_t s = 0; s < S; ++s) {
                ++evaluations;
                const auto maskStart = Clock::now();
                std::vector<float> w(static_cast<size_t>(L), 0.0f);
                for (int64_t f = 0; f < L; ++f) {
                    const auto& frame = info.speakerWeights[static_cast<size_t>(f)];
                    // The speaker count comes from the first frame; a shorter later frame counts
                    // as weight 0 for the speakers it lacks.
                    if (static_cast<size_t>(s) < frame.size())
                        w[static_cast<size_t>(f)] = frame[static_cast<size_t>(s)];
                }
                const double sum = std::accumulate(w.begin(), w.end(), 0.0);
                // Written as a negation so that a NaN sum is skipped as well as a zero one.
                if (!(sum > 0)) {
                    ++emptyMasks;
                    maskTotal += Clock::now() - maskStart;
                    continue;
                }
                std::vector<float> clean = w;
                for (int64_t f = 0; f < L; ++f)
                    if (overlap[static_cast<size_t>(f)]) clean[static_cast<size_t>(f)] = 0.0f;
                const double cleanSum = std::accumulate(clean.begin(), clean.end(), 0.0);
                std::vector<float> mask;
                // Overlap is removed only if enough speech remains; otherwise the full mask is
                // used, so a short speaker is still embedded and not dropped. With minFrames 59
                // and 100 frames of weight 1, 30 overlapped frames leave 70 and the clean mask is
                // used, while 50 leave 50 and the full mask returns. The comparison uses summed
                // weights, so fractional weights count for less than a frame.
                if (cleanSum >= minFrames) {
                    mask = std::move(clean);
                } else {
                    mask = w;
                    ++fallbackMasks;
                }
                const double activity = std::accumulate(mask.begin(), mask.end(), 0.0);
                maskTotal += Clock::now() - maskStart;

                const auto resampleStart = Clock::now();
                std::vector<float> resampled =
                    L == weightFrameCount_
                        ? mask
                        : WeightInterpolation::InterpolationCoefficients(L, weightFrameCount_).interpolate(mask);
                resampleTotal += Clock::now() - resampleStart;
                // Checked again because resampling to another frame count can lose a very short
                // mask, and a mask with no weight selects nothing to embed.
                if (!(std::accumulate(resampled.begin(), resampled.end(), 0.0) > 0)) {
                    ++emptyMasks;
                    continue;
                }
                const auto embeddingStart = Clock::now();
                std::vector<float> embedding = runEmbeddingModel(outputs[b], prepareWeightsInput(resampled));
                embeddingTotal += Clock::now() - embeddingStart;

                // The span runs from the first to the last active frame of the chosen mask, pauses
                // included. It is measured before resampling, because frameDuration applies to the
                // chunk's own frames.
                int64_t startFrame = 0, endFrame = 0;
                bool found = false;
                for (int64_t f = 0; f < L; ++f) {
                    if (mask[static_cast<size_t>(f)] > activeMask) {
                        if (!found) startFrame = f;
                        endFrame = f;
                        found = true;
                    }
                }
                // A mask can have a positive sum with no frame above the threshold, such as
                // weights of 0.0005 throughout. The span is then just frame 0.
                if (!found) endFrame = startFrame;
                activitySum += activity;
                ++embeddingsMade;
                TimedEmbedding entry;
                entry.chunkIndex = info.chunkIndex;
                // This index is the speaker's column within this chunk only; the same number in
                // another chunk need not be the same person.
                entry.speakerIndex = s;
                entry.startFrame = startFrame;
                entry.endFrame = endFrame;
                // These weights are at the embedding model's frame count, while startFrame and
                // endFrame count the chunk's own frames, so the two cannot be used to index each
                // other when the counts differ.
                entry.frameWeights = std::move(resampled);
                entry.startTime = info.chunkOffsetSeconds + frameDuration * static_cast<double>(startFrame);
                // The end is exclusive, hence the extra frame. With offset 30 seconds, frames of
                // 0.02 seconds and active frames 10 to 19, the span is 30.2 to 30.4 seconds.
                entry.endTime = info.chunkOffsetSeconds + frameDuration * static_cast<double>(endFrame + 1);
                // The entry takes its copy first, since the next line moves the vector away.
                entry.embedding256 = embedding;
                pendingEmbeddings.push_back(std::move(embedding));
                pending.push_back(std::move(entry));
                // This can fire in the middle of a window. Entries still reach the result in chunk
                // arrival order, then speaker order, because both queues are emptied front to
                // back.
                if (static_cast<int64_t>(pending.size()) >= B) flushPlda();
            }
        }
        fbankInputs.clear();
        fbankInfos.clear();
    };

    for (;;) {
        platform::throwIfCancelled(stop);
        std::optional<SegmentationChunk> next = stream.next(stop);
        if (!next) {
            // An empty answer can mean the end of the stream or a stop request. The second check
            // separates them, so a cancelled run throws and does not return a partial result as if
            // it were complete.
            platform::throwIfCancelled(stop);
            break;
        }
        SegmentationChunk& chunk = *next;
        if (chunk.speakerWeights.empty()) continue;
        // An infinite or NaN offset is replaced by the position the chunk would have if windows
        // followed each other without overlap.
        const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                                  ? chunk.chunkOffsetSeconds
                                  : config_.segmentation.windowDurationSeconds * static_cast<double>(chunk.chunkIndex);
        // Rounded and clamped in doubles first, so any offset maps into the recording.
        const double position = std::round(offset * sampleRate);
        // The negated test sends NaN and negative positions to 0. A position at or past the end
        // becomes sampleCount, which leaves no audio, and the chunk is skipped below. At 16000 Hz
        // an offset of 2.5 seconds starts at sample 40000.
        const int64_t start = !(position > 0)                                ? 0
                              : position >= static_cast<double>(sampleCount) ? sampleCount
                                                                             : static_cast<int64_t>(position);
        // Comparing against the remaining length avoids adding first, which could overflow. With
        // 400000 samples, a window of 160000 and start 320000, the end is 400000 and only 80000
        // samples are real.
        const int64_t end = W > sampleCount - start ? sampleCount : start + W;
        if (end <= start) continue;
        // The buffer is reused for every chunk, so it is cleared to keep samples of the previous
        // window out of a shorter last one.
        std::fill(window.begin(), window.end(), 0.0f);
        audioSource.copySamples(window.data(), start, W);
        MultiArray input = alignedArray(fbankInputShape_);
        copyIntoArray(input, window.data(), std::min({input.count(), audioSampleCount_, end - start}));
        ++windows;
        // Must be read before speakerWeights is moved into the batch below. The check above has
        // ruled out zero frames, so the division is defined: 10 seconds over 500 frames gives
        // 0.02.
        const auto frames = static_cast<double>(chunk.speakerWeights.size());
        fbankInputs.push_back(std::move(input));
        fbankInfos.push_back(
            {chunk.chunkIndex, offset,
             chunk.frameDuration > 0 ? chunk.frameDuration : config_.segmentation.windowDurationSeconds / frames,
             std::move(chunk.speakerWeights)});
        if (static_cast<int64_t>(fbankInputs.size()) >= B) flushFbank();
    }
    // Handles the last, partly filled batches. The order matters: the first flush can add
    // embeddings to the PLDA queue, and with the calls swapped those would be left out of the
    // result.
    flushFbank();
    flushPlda();

    // Having no embeddings is not an error at this level; the empty list is returned and the
    // caller decides what it means.
    if (result.empty()) {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
        // A non-empty result means at least one embedding was made, so the mean has a non-zero
        // divisor. It averages summed mask weights, which equal a frame count only when the
        // weights are 0 or 1.
        logger_.debug(
            "Embedding masks generated: " + std::to_string(result.size()) +
            " (meanActiveFrames=" + formatEmbeddingValue("%.2f", activitySum / static_cast<double>(embeddingsMade)) +
            ", fallbackMasks=" + std::to_string(fallbackMasks) + ", emptyMasks=" + std::to_string(emptyMasks) + ")");
    }
    if (windows > 0 || evaluations > 0 || projected > 0) {
        auto ms = [](Clock::duration d) { return seconds(d) * 1000.0; };
        // Returns 0 for a zero divisor, as when every mask was empty and no embedding was made.
        auto per = [](double total, int64_t divisor) {
            return divisor > 0 ? total / static_cast<double>(divisor) : 0.0;
        };
        // The averages have different bases: perWindow divides by windows cut from the audio,
        // perEval by every speaker column examined, and perValid by embeddings actually made.
        const std::string line =
            "Embedding timings: fbankTotal=" + formatEmbeddingValue("%.2f", ms(fbankTotal)) +
            "ms (perWindow=" + formatEmbeddingValue("%.3f", per(ms(fbankTotal), windows)) +
            "ms), maskPrepTotal=" + formatEmbeddingValue("%.2f", ms(maskTotal)) +
            "ms (perEval=" + formatEmbeddingValue("%.3f", per(ms(maskTotal), evaluations)) +
            "ms), resampleTotal=" + formatEmbeddingValue("%.2f", ms(resampleTotal)) +
            "ms (perValid=" + formatEmbeddingValue("%.3f", per(ms(resampleTotal), embeddingsMade)) +
            "ms), embeddingTotal=" + formatEmbeddingValue("%.2f", ms(embeddingTotal)) +
            "ms (perValid=" + formatEmbeddingValue("%.3f", per(ms(embeddingTotal), embeddingsMade)) +
            "ms), pldaTotal=" + formatEmbeddingValue("%.2f", ms(pldaTotal)) +
            "ms (perValid=" + formatEmbeddingValue("%.3f", per(ms(pldaTotal), embeddingsMade)) +
            "ms), batches(fbank=" + std::to_string(fbankBatches) + ", plda=" + std::to_string(pldaBatches) + ")";
        logger_.debug(line);
        emitOfflineProfileLine(line, logger_);
    }
    return result;
}

}  // namespace brenvo
