#pragma once
// The online speaker diarizer: who spoke when in a whole 16 kHz recording, with speaker ids that
// stay stable across the recording and across later recordings given to the same manager.
// The recording is cut into chunks (10 s by default); each goes through powerset segmentation,
// one masked embedding per local speaker, matching against the speaker table, and segment building.
//
//   brenvo::DiarizerManager diarizer(brenvo::DiarizerConfig::defaultConfig());
//   diarizer.initialize(brenvo::DiarizerModels::download());
//   brenvo::DiarizationResult r = diarizer.performCompleteDiarization(samples, 16000, 0.0);
//   for (const auto& s : r.segments) use(s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds());
//
// Thread-safety: not safe for concurrent use; call it from one thread at a time. Its speaker
// table (speakerManager()) has its own lock and may be read from other threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "BrenvoAudio/Diarizer/AudioValidationResult.h"
#include "BrenvoAudio/Diarizer/DiarizationResult.h"
#include "BrenvoAudio/Diarizer/DiarizerConfig.h"
#include "BrenvoAudio/Diarizer/DiarizerModels.h"
#include "BrenvoAudio/Diarizer/EmbeddingExtractor.h"
#include "BrenvoAudio/Diarizer/SegmentationProcessor.h"
#include "BrenvoAudio/Diarizer/SpeakerManager.h"
#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "BrenvoAudio/Shared/AppLogger.h"

namespace brenvo {

/// The frame timing of one chunk.
struct SlidingWindow {
    static constexpr double frameDuration = 0.0619375;  // 991 samples at 16 kHz
    static constexpr double frameStep = 0.016875;       // 270 samples at 16 kHz
    double start = 0;
    double duration = frameDuration;
    double step = frameStep;
    double time(double frame) const { return frame * step + start; }
};

class DiarizerManager {
public:
    using Activity = std::vector<std::vector<float>>;  // [frame][local speaker]

    struct ChunkTimings {
        double segmentationSeconds = 0;
        double embeddingSeconds = 0;
        double clusteringSeconds = 0;
    };

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

    const DiarizerConfig& config() const { return config_; }
    bool isAvailable() const { return models_.has_value(); }
    /// Builds the embedding extractor and stores the models (replacing earlier ones).
    void initialize(const DiarizerModels& models);
    /// Drops the models; the extractor and the speaker table stay.
    void cleanup();

    const platform::ml::Model* segmentationModel() const { return models_ ? &models_->segmentationModel : nullptr; }
    const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
    EmbeddingExtractor* embeddingExtractor() { return embeddingExtractor_.get(); }
    void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) {
        embeddingExtractor_ = std::move(extractor);
    }
    SpeakerManager& speakerManager() { return *speakerManager_; }
    const SpeakerManager& speakerManager() const { return *speakerManager_; }

    bool validateEmbedding(const std::vector<float>& embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    /// Loads known speakers (mode skip, permanent records preserved).
    void initializeKnownSpeakers(const std::vector<SpeakerPtr>& speakers);

    /// One embedding for the whole clip (fitted into the 160,000-sample input). Throws
    /// DiarizerError::notInitialized, processingFailed when the segmentation model's "segments"
    /// output declares no frame count, embeddingExtractionFailed when nothing comes back.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> audio);

    /// Segments of the whole recording in chunk order; `atTime` is added to every time.
    /// Throws DiarizerError::notInitialized, std::invalid_argument for a sample rate of 0 or less,
    /// for a chunk duration or overlap that is not finite or too large for the sample counts, for
    /// a chunk of more than DiarizerConfig::maxChunkSamples at the given rate, or for a zero step
    /// on non-empty samples (a negative step processes nothing), and the models' errors.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = 16000,
                                                 double atTime = 0.0);

    // Pipeline steps, public for tests of their rules.
    static std::vector<float> calculateSpeakerActivities(const Activity& segments);
    static std::vector<std::vector<float>> speakerMasks(const Activity& segments);
    std::vector<TimedSpeakerSegment> createTimedSegments(const Activity& binarizedSegments,
                                                         const SlidingWindow& slidingWindow,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& speakerActivities) const;

private:
    std::pair<std::vector<TimedSpeakerSegment>, ChunkTimings> processChunkWithSpeakerTracking(
        std::span<const float> chunk, double chunkOffset, const DiarizerModels& models, int64_t chunkSize,
        std::vector<float>& chunkBuffer);

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::unique_ptr<SpeakerManager> speakerManager_;
};

}  // namespace brenvo
