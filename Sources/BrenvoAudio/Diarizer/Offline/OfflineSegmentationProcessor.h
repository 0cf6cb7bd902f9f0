#pragma once
// First stage of whole-recording diarization: slides a window over the recording, runs the
// powerset segmentation model on batches of up to 32 windows, and turns each frame's powerset
// classes into the activities of up to three local speakers. Each window goes to the chunk
// handler as soon as its batch is decoded, so embedding extraction can start at once.
//
// Model signature: input "audio" float32 [n, 1, samplesPerWindow] (n = 1 … 32, window k in row k);
// output "segments" (else "log_probs", else the first array output) float32 [frames, classes] or
// [n, frames, classes], densely packed. Classes index the powerset table: 0 none, 1–3 one speaker,
// 4–6 two, 7 all three.
//
//   brenvo::OfflineSegmentationProcessor processor;
//   auto output = processor.process(source, models.segmentationModel, config,
//       [&](const brenvo::SegmentationChunk& chunk) { return brenvo::SegmentationChunkContinuation::proceed; });
// Throws OfflineDiarizationError (noSpeechDetected for an empty recording, processingFailed for
// a missing or malformed output), platform::CancellationError, and the runtime's errors.
// Thread-safety: one call at a time per processor; copies share the buffer pool (which locks).
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerConfig.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineStageTypes.h"
#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/StreamingAudioSampleSource.h"
#include "Platform/Log/Signposter.h"
#include "Platform/ML/Model.h"

namespace brenvo {

class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    OfflineSegmentationProcessor();

    SegmentationOutput process(const StreamingAudioSampleSource& audioSource,
                               const platform::ml::Model& segmentationModel, const OfflineDiarizerConfig& config,
                               const ChunkHandler& chunkHandler = {}, std::stop_token stop = {}) const;

    /// Class index → the local speakers it marks active.
    const std::vector<std::vector<int>>& powerset() const { return powerset_; }

private:
    AppLogger logger_;
    platform::Signposter signposter_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::vector<int>> powerset_;
};

/// Writes "[Profiling] " + line + "\n" to standard error; a failed write is logged as a warning.
void emitOfflineProfileLine(const std::string& line, const AppLogger& logger);

}  // namespace brenvo
