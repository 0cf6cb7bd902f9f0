#pragma once
// Cuts the log-mel features of a whole recording into Sortformer chunks: a core of chunkLen output
// frames with up to chunkLeftContext frames before it and exactly chunkRightContext frames after.
//
//   brenvo::SortformerFeatureLoader loader(config, samples);
//   while (auto chunk = loader.next()) model.run(chunk->features, chunk->frames, ...);
// Thread-safety: a value; one caller at a time.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerConfig.h"

namespace brenvo {

struct SortformerFeatureLoader {
    struct Chunk {
        std::vector<float> features;  // frame-major, melFeatures per frame
        int64_t frames = 0;
        int64_t leftOffset = 0;   // mel frames of left context
        int64_t rightOffset = 0;  // mel frames of right context
    };

    int64_t numChunks = 0;
    int64_t lc = 0;
    int64_t rc = 0;
    int64_t chunkLen = 0;
    int64_t melFeatures = SortformerConfig::melFeatures;
    std::vector<float> featSeq;
    int64_t featLength = 0;
    int64_t featSeqLength = 0;
    int64_t startFeat = 0;
    int64_t endFeat = 0;

    /// The features of the whole recording, from a fresh mel front end with a previous sample of 0.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    /// The next chunk, or none once no core with its whole right context is left.
    std::optional<Chunk> next();
};

}  // namespace brenvo
