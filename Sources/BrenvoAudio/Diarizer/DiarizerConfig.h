#pragma once
// Settings of the online diarizer.
// Usage: brenvo::DiarizerManager diarizer(brenvo::DiarizerConfig::defaultConfig());
// Thread-safety: a plain value.
#include <cmath>
#include <cstdint>

namespace brenvo {

struct DiarizerConfig {
    /// Base cosine-distance threshold: the speaker table gets 1.2× as its speaker threshold and
    /// 0.8× as its embedding-update threshold.
    float clusteringThreshold = 0.7f;
    /// Seconds; shorter speaker segments are dropped (also the speaker table's minimum).
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    /// Declared, not read by the online pipeline.
    float minSilenceGap = 0.5f;
    /// Declared (-1: no fixed count), not read by the online pipeline.
    int64_t numClusters = -1;
    /// Least summed frame activity of a local speaker in one chunk for embedding, assignment and segments.
    float minActiveFramesCount = 10.0f;
    /// Results also carry the speaker database and the stage timings.
    bool debugMode = false;
    /// Seconds per chunk and overlap, rounded to whole seconds when used.
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    /// The longest chunk accepted: one chunk's samples are held in memory at once.
    static constexpr float maxChunkSeconds = 3600.0f;
    /// The most samples one chunk may hold: the longest chunk at the models' 16 kHz.
    static constexpr int64_t maxChunkSamples = static_cast<int64_t>(maxChunkSeconds) * 16000;

    static DiarizerConfig defaultConfig() { return {}; }
    /// Throws std::invalid_argument naming the field ("DiarizerConfig.chunkDuration must be …")
    /// for a setting the pipeline cannot use: a non-finite number, a negative duration or
    /// threshold, or a chunk longer than maxChunkSeconds. The diarizer checks before each run.
    void validate() const;
    bool operator==(const DiarizerConfig&) const = default;
};

}  // namespace brenvo
