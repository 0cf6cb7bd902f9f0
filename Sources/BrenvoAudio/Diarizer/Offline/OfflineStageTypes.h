#pragma once
// The records that pass between the stages of the whole-recording diarizer: the windowed
// segmentation (whole and per window), what a window handler answers, one speaker embedding of
// one local speaker in one window, and the result of VBx clustering.
// Window i, frame f starts at chunkOffsets[i] + f × frameDuration seconds.
// Thread-safety: plain values; copy and hand between threads freely.
#include <cstdint>
#include <optional>
#include <vector>

namespace brenvo {

/// Per window, per frame: [classes] log-probabilities and [3] local-speaker activities in [0, 1].
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;
    std::vector<std::vector<std::vector<float>>> speakerWeights;
    int64_t numChunks = 0;
    int64_t numFrames = 0;
    int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;  // seconds
    double frameDuration = 0;          // seconds per frame
};

/// One window, handed over as soon as it is decoded.
struct SegmentationChunk {
    int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;        // frames × classes
    std::vector<std::vector<float>> speakerWeights;  // frames × 3
};

/// What a window handler answers: go on, or deliver no further windows (segmentation still ends).
enum class SegmentationChunkContinuation { proceed, stop };

struct TimedEmbedding {
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;
    int64_t startFrame = 0;  // first frame with mask above 0.001 (0 if none)
    int64_t endFrame = 0;    // last such frame, inclusive
    std::vector<float> frameWeights;
    double startTime = 0;  // seconds from the start of the recording
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

struct VBxOutput {
    std::vector<std::vector<double>> gamma;          // one row per embedding, one column per cluster
    std::vector<double> pi;                          // cluster weights
    std::vector<std::vector<int64_t>> hardClusters;  // one list: the label of each embedding
    std::vector<std::vector<double>> centroids;      // only when the count constraints re-clustered
    int64_t numClusters = 0;
    std::vector<double> elbos;  // one per iteration run
    bool wasAdjusted = false;
    std::optional<int64_t> originalClusterCount;
};

}  // namespace brenvo
