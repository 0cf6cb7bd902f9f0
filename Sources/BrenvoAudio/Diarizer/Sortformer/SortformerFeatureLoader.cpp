/*
 * Computes the mel features of a whole recording once, then hands them out chunk by chunk. Each
 * next() call moves startFeat on by one core, and the walk ends at the first core without its full
 * right context.
 */
#include "BrenvoAudio/Diarizer/Sortformer/SortformerFeatureLoader.h"

#include <algorithm>

#include "BrenvoAudio/ASR/Streaming/NeMoMelSpectrogram.h"

namespace brenvo {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(config.chunkLeftContext * SortformerConfig::subsamplingFactor),
      rc(config.chunkRightContext * SortformerConfig::subsamplingFactor),
      chunkLen(config.chunkLen * SortformerConfig::subsamplingFactor) {
    NeMoMelSpectrogram mel;
    auto result = mel.computeFlatTransposed(audio, 0.0f);
    featSeq = std::move(result.mel);
    featLength = result.melLength;
    featSeqLength = result.numFrames;
    numChunks = std::max<int64_t>(0, (featLength - rc) / chunkLen);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    if (startFeat >= endFeat) return std::nullopt;
    if (featLength < endFeat + rc) return std::nullopt;
    Chunk chunk;
    chunk.leftOffset = std::min(startFeat, lc);
    const int64_t first = startFeat - chunk.leftOffset;
    // Limits the chunk to the frames the matrix holds after `first`, so the copy stays inside
    // featSeq. Default preset: 104 frames for the first chunk, then 112 starting at frame 40.
    chunk.frames = std::max<int64_t>(0, std::min(endFeat + rc - first, featSeqLength - startFeat + chunk.leftOffset));
    chunk.features.assign(featSeq.begin() + first * melFeatures,
                          featSeq.begin() + (first + chunk.frames) * melFeatures);
    chunk.rightOffset = rc;
    startFeat = endFeat;
    return chunk;
}

}  // namespace brenvo
