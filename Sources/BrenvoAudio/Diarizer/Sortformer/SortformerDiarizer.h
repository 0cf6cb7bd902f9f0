#pragma once
// Streaming speaker diarization for up to four speakers in 80 ms frames, with the Sortformer
// model, a FIFO and a compressed speaker cache. Audio (16 kHz mono) becomes log-mel features,
// the features are cut into chunks with left and right context, each chunk runs through the model,
// and the predictions grow the timeline.
//
//   brenvo::SortformerDiarizer diarizer;                      // default preset and post-processing
//   diarizer.initialize(brenvo::SortformerModels::loadFromHuggingFace(diarizer.config()));
//   if (auto result = diarizer.processSamples(samples)) { /* confirmed + tentative predictions */ }
//   brenvo::SortformerTimeline snapshot = diarizer.timeline();
//   brenvo::SortformerTimeline whole = diarizer.processComplete(recording);   // independent of streaming
//
// Streaming features are those of the whole stream: a mel frame is made only once its whole
// analysis window has arrived, so every frame equals the one a whole-recording run computes.
// A processing call commits chunk by chunk: a chunk whose model run or state update fails
// leaves the memory, the timeline and the frame counter as the previous chunk left them, and is
// cut again on the next call. `processComplete` pads the end of the recording with silence so its
// last fraction of a second is diarized too; its timeline covers the recording.
// Thread-safety: every operation takes one internal lock (not reentrant); the progress callback
// of processComplete runs under it and must not call back into the diarizer. `timeline()` and
// `state()` return copies.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "BrenvoAudio/ASR/Streaming/NeMoMelSpectrogram.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerChunkResult.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerConfig.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerModels.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerPostProcessingConfig.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerStreamingState.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerTimeline.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/System/HeapTrimmer.h"

namespace brenvo {

class SortformerDiarizer {
public:
    /// Samples done so far, total samples, chunks done so far.
    using ProgressCallback = std::function<void(int64_t, int64_t, int64_t)>;

    explicit SortformerDiarizer(const SortformerConfig& config = SortformerConfig::defaultConfig(),
                                const SortformerPostProcessingConfig& postProcessingConfig = {});
    SortformerDiarizer(const SortformerDiarizer&) = delete;
    SortformerDiarizer& operator=(const SortformerDiarizer&) = delete;

    /// Loads the model package (outside the lock) and installs it; a load error leaves the diarizer as it was.
    void initialize(const std::filesystem::path& mainModelPath);
    void initialize(const SortformerModels& models);

    /// Collects audio and prepares features; works without models and never throws.
    void addAudio(std::span<const float> samples);
    /// Runs every chunk the prepared features allow; none when no chunk could be cut.
    std::optional<SortformerChunkResult> process();
    std::optional<SortformerChunkResult> processSamples(std::span<const float> samples);
    /// Fills the FIFO and speaker cache with audio whose predictions are not wanted; afterwards the
    /// frame counter is 0, the timeline empty and the next chunk starts a new stream.
    void primeWithAudio(std::span<const float> samples);
    /// Diarizes a whole recording from a fresh state and returns its finished timeline.
    SortformerTimeline processComplete(std::span<const float> samples, const ProgressCallback& progressCallback = {});
    /// A fresh state and empty buffers; the frame counter keeps running.
    void reset();
    /// Drops the models and empties the state; `isAvailable()` is false until the next initialize.
    void cleanup();

    /// A snapshot of the current timeline.
    SortformerTimeline timeline() const;
    bool isAvailable() const;
    SortformerStreamingState state() const;
    int64_t numFramesProcessed() const;
    const SortformerConfig& config() const { return config_; }
    /// Mel frames waiting in the feature buffer (the next chunk's left context and beyond).
    int64_t bufferedFeatureFrames() const;

private:
    struct ChunkCut {
        int64_t first = 0;        // first mel frame in featureBuffer_
        int64_t frames = 0;       // mel frames in the chunk
        int64_t leftContext = 0;  // mel frames of left context
        int64_t coreEnd = 0;      // end of the core in featureBuffer_
    };

    void installModels(const SortformerModels& models);
    void resetBuffers();
    void prepareFeatures();
    std::optional<ChunkCut> nextChunk() const;
    void consumeChunk(const ChunkCut& cut);
    std::optional<SortformerChunkResult> runChunkLoop();
    /// Model run and state update of one chunk; the state changes only when both succeed.
    StreamingUpdateResult runChunk(std::span<const float> features, int64_t frames, int64_t leftContext,
                                   int64_t rightContext);

    mutable std::mutex lock_;
    SortformerTimeline timeline_;
    SortformerStreamingState state_;
    int64_t numFramesProcessed_ = 0;
    SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    NeMoMelSpectrogram melSpectrogram_;

    // Audio of the stream from sample audioOrigin_ on; the samples before the next mel frame are
    // kept so its analysis window is complete.
    std::vector<float> audioBuffer_;
    int64_t audioOrigin_ = 0;
    int64_t nextMelFrame_ = 0;
    float lastAudioSample_ = 0.0f;  // the sample before audioOrigin_, for pre-emphasis
    std::vector<float> featureBuffer_;
    int64_t startFeat_ = 0;
    int64_t diarizerChunkIndex_ = 0;
    // What the allocator may keep of freed heap before it is handed back at a FIFO rotation.
    platform::HeapTrimmer heapTrimmer_{16 << 20};
};

}  // namespace brenvo
