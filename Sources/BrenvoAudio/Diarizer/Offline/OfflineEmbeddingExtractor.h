#pragma once
// Second stage of whole-recording diarization: one 256-value speaker embedding, projected to the
// 128-value PLDA space, per (window, local speaker) with any activity.
//
// Model signatures:
//   FBank:     input "audio" float32 (e.g. [1, 1, samplesPerWindow]) → output "fbank_features".
//   Embedding: inputs "fbank_features" (the FBank output) and "weights" float32 (e.g. [1, 589]:
//              the speaker's frame mask resampled to that length) → output "embedding" float32 (256).
//
//   brenvo::OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config);
//   auto embeddings = extractor.extractEmbeddings(source, chunkChannel, stop);   // while segmentation runs
// Construction throws OfflineDiarizationError::modelNotLoaded naming the missing model part.
// Extraction throws OfflineDiarizationError::processingFailed for missing or malformed outputs,
// DiarizerError::memoryAllocationFailed, the PLDA errors, platform::CancellationError, and the
// error that ends the chunk stream.
// Thread-safety: one call at a time per extractor; it only reads its fields.
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerConfig.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineStageTypes.h"
#include "BrenvoAudio/Diarizer/Offline/PLDATransform.h"
#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/StreamingAudioSampleSource.h"
#include "Platform/Core/Channel.h"
#include "Platform/ML/Model.h"

namespace brenvo {

class OfflineEmbeddingExtractor {
public:
    OfflineEmbeddingExtractor(platform::ml::Model fbankModel, platform::ml::Model embeddingModel,
                              PLDATransform pldaTransform, OfflineDiarizerConfig config);

    /// Whole-array entry over a complete segmentation.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                  const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;
    /// Stream entry: consumes windows until the channel is finished (rethrowing its error).
    std::vector<TimedEmbedding> extractEmbeddings(const StreamingAudioSampleSource& audioSource,
                                                  platform::Channel<SegmentationChunk>& segmentationStream,
                                                  std::stop_token stop = {}) const;

    const std::vector<int64_t>& fbankInputShape() const { return fbankInputShape_; }
    const std::vector<int64_t>& weightInputShape() const { return weightInputShape_; }
    int64_t audioSampleCount() const { return audioSampleCount_; }
    int64_t weightFrameCount() const { return weightFrameCount_; }
    int64_t modelBatchLimit() const { return modelBatchLimit_; }

private:
    platform::ml::MultiArray runFbankModel(const platform::ml::MultiArray& audioArray) const;
    std::vector<platform::ml::MultiArray> runFbankBatch(const std::vector<platform::ml::MultiArray>& audioArrays) const;
    platform::ml::MultiArray prepareWeightsInput(const std::vector<float>& weights) const;
    std::vector<float> runEmbeddingModel(const platform::ml::MultiArray& fbankFeatures,
                                         const platform::ml::MultiArray& weightsArray) const;

    platform::ml::Model fbankModel_;
    platform::ml::Model embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<int64_t> fbankInputShape_;
    std::vector<int64_t> weightInputShape_;
    int64_t windowSamples_ = 0;
    int64_t audioSampleCount_ = 0;
    int64_t weightFrameCount_ = 0;
    int64_t modelBatchLimit_ = 1;
};

}  // namespace brenvo
