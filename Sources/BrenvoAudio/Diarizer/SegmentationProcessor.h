#pragma once
// The first model stage of the online diarizer: runs the powerset segmentation model over one
// chunk and decodes its scores into hard per-frame activity of three local speakers.
//
// Model "pyannote_segmentation.mlmodelc":
//   input  "audio"     float32 [1, 1, chunkSize]  the chunk's samples, zero-padded (160,000 in the pipeline)
//   output "segments"  float32 [1, frames, 7]     one score per powerset class per frame
// Frames are 270 samples (0.016875 s) apart and cover 991 samples (0.0619375 s) each.
// Powerset classes: 0 none, 1 {0}, 2 {1}, 3 {2}, 4 {0,1}, 5 {0,2}, 6 {1,2}. The maximum decides
// (the first on ties); an index beyond the table decodes as silence.
//
// Usage: auto [segments, outputs] = processor.getSegments(chunk, model, 160000);  // segments[0][f][s]
// Thread-safety: holds no mutable state; concurrent calls share only the model.
#include <cstdint>
#include <span>
#include <vector>

#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/ML/Model.h"

namespace brenvo {

class SegmentationProcessor {
public:
    using Segments = std::vector<std::vector<std::vector<float>>>;  // [batch][frame][local speaker]

    struct Result {
        Segments segments;
        platform::ml::DictionaryFeatureProvider featureProvider;  // the model's own outputs
    };

    SegmentationProcessor();

    /// Throws the model's error unchanged, DiarizerError::processingFailed("Missing segments output
    /// from segmentation model") when the output lacks "segments", memoryAllocationFailed from the pool.
    Result getSegments(std::span<const float> audioChunk, const platform::ml::Model& segmentationModel,
                       int64_t chunkSize) const;

    /// Decodes [batch][frame][class] scores into [batch][frame][3] activity (0 or 1); the frame
    /// count of the first batch applies to every batch.
    static Segments powersetConversion(const Segments& scores);

private:
    AppLogger logger_{"Segmentation"};
    mutable ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace brenvo
