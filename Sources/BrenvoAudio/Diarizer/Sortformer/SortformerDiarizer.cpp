/*
 * Turns audio into speaker predictions along two paths that share one model call and one memory.
 * When streaming, samples collect in audioBuffer_, prepareFeatures turns them into mel frames in
 * featureBuffer_, and runChunkLoop cuts, runs and commits chunks until nextChunk finds none. A
 * whole recording skips those buffers and takes its chunks from SortformerFeatureLoader. Both
 * paths end in runChunk, which updates state_. The private helpers leave locking to their callers,
 * so a helper must not call a public method that takes lock_.
 */
#include "BrenvoAudio/Diarizer/Sortformer/SortformerDiarizer.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerError.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerFormatting.h"
#include "Platform/System/HeapTrimmer.h"

namespace brenvo {

namespace {

constexpr int64_t speakers = SortformerConfig::numSpeakers;
constexpr int64_t subsampling = SortformerConfig::subsamplingFactor;
constexpr int64_t stride = SortformerConfig::melStride;
constexpr int64_t bins = SortformerConfig::melFeatures;
// A centred analysis window reaches this far past its frame's first sample.
constexpr int64_t windowReach = SortformerConfig::melWindow / 2;
// Frames of audio kept before the next mel frame, so its window starts inside the buffer.
constexpr int64_t lookBackFrames = 2;

// Features are stored frame after frame with 128 values each, so 13312 floats are 104 frames.
int64_t framesIn(const std::vector<float>& features) {
    return static_cast<int64_t>(features.size()) / bins;
}

}  // namespace

// state_ is declared before config_ and so is built before it, which is why it takes the parameter
// and not the member.
SortformerDiarizer::SortformerDiarizer(const SortformerConfig& config,
                                       const SortformerPostProcessingConfig& postProcessingConfig)
    : timeline_(postProcessingConfig),
      state_(config),
      config_(config),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config) {
    resetBuffers();
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    SortformerModels models = SortformerModels::load(config_, mainModelPath);
    {
        std::lock_guard guard(lock_);
        installModels(models);
    }
    logger_.info("Sortformer initialized in " + sortformer::fixedDecimals(models.compilationDuration, 2) + "s");
}

void SortformerDiarizer::initialize(const SortformerModels& models) {
    {
        std::lock_guard guard(lock_);
        installModels(models);
    }
    logger_.info("Sortformer initialized with pre-loaded models");
}

// The caller holds lock_. The streaming memory is rebuilt with the models, so nothing gathered
// with the previous ones reaches the new ones. The frame counter runs on.
void SortformerDiarizer::installModels(const SortformerModels& models) {
    models_ = models;
    state_ = SortformerStreamingState(config_);
    resetBuffers();
}

// Leaves state_ and numFramesProcessed_ to the caller. The audio fields have to be cleared
// together, because audioOrigin_, nextMelFrame_ and lastAudioSample_ all describe positions in the
// same stream.
void SortformerDiarizer::resetBuffers() {
    audioBuffer_.clear();
    audioOrigin_ = 0;
    nextMelFrame_ = 0;
    lastAudioSample_ = 0.0f;
    featureBuffer_.clear();
    startFeat_ = 0;
    diarizerChunkIndex_ = 0;
    timeline_.reset();
    // Room for one full chunk and one further core: (112 + 48) × 128 = 20480 floats with the
    // default preset.
    featureBuffer_.reserve(static_cast<std::size_t>((config_.chunkMelFrames() + config_.coreFrames()) * bins));
}

void SortformerDiarizer::addAudio(std::span<const float> samples) {
    std::lock_guard guard(lock_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    prepareFeatures();
}

// Runs the spectrogram only when the new frames complete the next chunk, so small pushes do not
// each recompute it. Every early return leaves the audio buffered for a later call.
void SortformerDiarizer::prepareFeatures() {
    const int64_t received = audioOrigin_ + static_cast<int64_t>(audioBuffer_.size());
    // Samples from the next mel frame on: what the features do not cover yet.
    const int64_t pending = received - nextMelFrame_ * stride;
    if (pending <= 0 || pending < SortformerConfig::melWindow) return;
    const int64_t buffered = framesIn(featureBuffer_);
    // Mel frames still missing until the buffer holds the next core and its right context. Default
    // preset at the start of a stream: 0 + 48 + 56 - 0 = 104.
    const int64_t needed = startFeat_ + config_.coreFrames() + config_.chunkRightContext * subsampling - buffered;
    if (needed < 1) return;
    // With nothing buffered, the first frame counts as a whole 400-sample window and each further
    // one as a 160-sample step: 400 + 103 × 160 = 16880 samples for 104 frames.
    const int64_t neededSamples = buffered > 0 ? needed * stride : SortformerConfig::melWindow + (needed - 1) * stride;
    if (pending < neededSamples) return;

    // Only frames whose whole window has arrived; the rest are made once the audio is there, so a
    // frame never depends on how the stream was split.
    const int64_t completeFrames = received >= windowReach ? (received - windowReach) / stride + 1 : 0;
    // The sample count above can pass one frame too early. Say 105 frames were made and 65 remain
    // after the first chunk, so 47 are needed: 24320 received samples leave 7520 pending, exactly
    // 47 × 160, yet only 151 frames are complete and 46 of them are new.
    if (completeFrames - nextMelFrame_ < needed) return;

    // The spectrogram covers the whole buffer, including up to two frames that were already
    // delivered, which `first` skips. audioOrigin_ is always a multiple of the stride, so the
    // division below is exact.
    const auto mel = melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_);
    const int64_t originFrame = audioOrigin_ / stride;
    const int64_t first = nextMelFrame_ - originFrame;
    const int64_t end = std::min<int64_t>(completeFrames - originFrame, mel.melLength);
    if (end - first < 1) return;
    featureBuffer_.insert(featureBuffer_.end(), mel.mel.begin() + first * bins, mel.mel.begin() + end * bins);
    nextMelFrame_ = originFrame + end;

    const int64_t newOrigin = std::max<int64_t>(0, nextMelFrame_ - lookBackFrames) * stride;
    if (newOrigin > audioOrigin_) {
        const auto drop = static_cast<std::ptrdiff_t>(newOrigin - audioOrigin_);
        // Has to be read before the erase. With 105 frames made, the origin moves to 103 × 160 =
        // 16480 and the value of sample 16479 is kept for the next spectrogram.
        lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(drop - 1)];
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + drop);
        audioOrigin_ = newOrigin;
    }
}

// Changes nothing, so the cut takes effect only through consumeChunk. With the default preset the
// first chunk has 48 + 56 = 104 frames and no left context, later ones 8 + 48 + 56 = 112.
std::optional<SortformerDiarizer::ChunkCut> SortformerDiarizer::nextChunk() const {
    const int64_t lcm = config_.chunkLeftContext * subsampling;
    const int64_t rcm = config_.chunkRightContext * subsampling;
    const int64_t available = framesIn(featureBuffer_);
    const int64_t coreEnd = std::min(available, startFeat_ + config_.coreFrames());
    if (startFeat_ >= coreEnd) return std::nullopt;
    // With a right context above 0 this also rejects a short core, because coreEnd then equals
    // `available`.
    if (available < coreEnd + rcm) return std::nullopt;
    ChunkCut cut;
    cut.leftContext = std::min(startFeat_, lcm);
    cut.first = startFeat_ - cut.leftContext;
    cut.frames = coreEnd + rcm - cut.first;
    cut.coreEnd = coreEnd;
    return cut;
}

void SortformerDiarizer::consumeChunk(const ChunkCut& cut) {
    startFeat_ = cut.coreEnd;
    // The end of this core stays as the next chunk's left context. Default preset, first chunk:
    // coreEnd 48 drops 40 frames. startFeat_ is an index into featureBuffer_, so it shifts with
    // the erase, here from 48 to 8.
    const int64_t drop = cut.coreEnd - config_.chunkLeftContext * subsampling;
    if (drop >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * bins);
        startFeat_ -= drop;
    }
}

StreamingUpdateResult SortformerDiarizer::runChunk(std::span<const float> features, int64_t frames, int64_t leftContext,
                                                   int64_t rightContext) {
    auto output = models_->runMainModel(features, frames, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                        state_.fifoLength, config_);
    // Keeps the first chunkLength embedding rows of 512 values. Because of the clamp to the rows
    // present, the resize only shortens the vector and never appends zeros; a negative length
    // leaves it empty.
    const auto valid = static_cast<std::size_t>(
        std::clamp<int64_t>(output.chunkLength, 0,
                            static_cast<int64_t>(output.chunkEmbeddings.size()) / SortformerConfig::preEncoderDims) *
        SortformerConfig::preEncoderDims);
    output.chunkEmbeddings.resize(valid);
    return stateUpdater_.streamingUpdate(state_, output.chunkEmbeddings, output.predictions, leftContext, rightContext);
}

// If a later chunk throws, the predictions collected here are lost to the caller, but those of the
// chunks already committed remain in timeline_.
std::optional<SortformerChunkResult> SortformerDiarizer::runChunkLoop() {
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int64_t total = 0;
    bool cutAny = false;
    const int64_t startFrame = numFramesProcessed_;
    while (auto cut = nextChunk()) {
        // A view into featureBuffer_, valid only until consumeChunk erases from it, so the model
        // run has to come first.
        const std::span<const float> features(featureBuffer_.data() + cut->first * bins,
                                              static_cast<std::size_t>(cut->frames * bins));
        // Rounds mel frames to the nearest output frame: 8 gives 1, and the 0 of a stream's first
        // chunk stays 0.
        const int64_t leftContext = (cut->leftContext + subsampling / 2) / subsampling;
        const int64_t fifoBefore = state_.fifoLength;
        auto update = runChunk(features, cut->frames, leftContext, config_.chunkRightContext);
        // The FIFO moved into the speaker cache: tensors of the sizes before are done with. Their
        // freed pages would stay with the allocator, and a meeting's memory grow with its length.
        if (state_.fifoLength < fifoBefore) heapTrimmer_.trimIfGrown();
        // The chunk is committed everywhere at once, so the memory and the timeline always agree
        // even when a later chunk of this call fails.
        consumeChunk(*cut);
        ++diarizerChunkIndex_;
        const int64_t frames = update.confirmedFrameCount();
        // numFramesProcessed_ is still this chunk's start frame here, so it may grow only after
        // the call. The predictions are copied, as both vectors are used again below.
        timeline_.addChunk(SortformerChunkResult(numFramesProcessed_, update.confirmed, frames, update.tentative,
                                                 update.tentativeFrameCount()));
        numFramesProcessed_ += frames;
        confirmed.insert(confirmed.end(), update.confirmed.begin(), update.confirmed.end());
        total += frames;
        tentative = std::move(update.tentative);
        cutAny = true;
    }
    if (!cutAny) return std::nullopt;
    const auto tentativeFrames = static_cast<int64_t>(tentative.size()) / speakers;
    return SortformerChunkResult(startFrame, std::move(confirmed), total, std::move(tentative), tentativeFrames);
}

std::optional<SortformerChunkResult> SortformerDiarizer::process() {
    std::lock_guard guard(lock_);
    return runChunkLoop();
}

// The samples are stored before the models are checked. After a throw they are already buffered
// and must not be passed again; process() continues with the prepared features.
std::optional<SortformerChunkResult> SortformerDiarizer::processSamples(std::span<const float> samples) {
    std::lock_guard guard(lock_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    prepareFeatures();
    return runChunkLoop();
}

void SortformerDiarizer::primeWithAudio(std::span<const float> samples) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    // Repeats until a pass cuts no chunk. Leftover audio that does not fill a core and its right
    // context never reaches the memory, since the buffers are emptied below.
    do {
        prepareFeatures();
    } while (runChunkLoop());
    numFramesProcessed_ = 0;
    timeline_.reset();
    // The next chunk starts a new stream, without left context; the memory keeps the priming audio.
    audioBuffer_.clear();
    audioOrigin_ = 0;
    nextMelFrame_ = 0;
    lastAudioSample_ = 0.0f;
    featureBuffer_.clear();
    startFeat_ = 0;
    logger_.info("Primed with " + std::to_string(samples.size()) + " samples (" +
                 sortformer::fixedDecimals(static_cast<double>(samples.size()) / 16000.0, 1) + "s), spkcache=" +
                 std::to_string(state_.spkcacheLength) + ", fifo=" + std::to_string(state_.fifoLength));
}

SortformerTimeline SortformerDiarizer::processComplete(std::span<const float> samples,
                                                       const ProgressCallback& progressCallback) {
    std::lock_guard guard(lock_);
    // Checked before the reset, so a call without models leaves the streaming state and the
    // timeline as they were.
    if (!models_) throw SortformerError::notInitialized();
    state_ = SortformerStreamingState(config_);
    resetBuffers();

    const auto sampleCount = static_cast<int64_t>(samples.size());
    const int64_t samplesPerFrame = subsampling * stride;
    // Silence after the end, so the last core of the recording has its whole right context: every
    // output frame that holds audio is diarized.
    const int64_t recordingFrames = (sampleCount + samplesPerFrame - 1) / samplesPerFrame;
    std::vector<float> padded(samples.begin(), samples.end());
    if (sampleCount > 0) {
        // Default preset: 16000 samples round up to 13 output frames of 1280 samples, which take 3
        // chunks of 6 and are padded to (3 × 48 + 56) × 160 = 32000 samples.
        const int64_t chunks = (recordingFrames + config_.chunkLen - 1) / config_.chunkLen;
        const int64_t paddedSamples =
            (chunks * config_.coreFrames() + config_.chunkRightContext * subsampling) * stride;
        padded.resize(static_cast<std::size_t>(std::max(paddedSamples, sampleCount)), 0.0f);
    }

    try {
        SortformerFeatureLoader loader(config_, padded);
        std::vector<float> predictions;
        std::vector<float> tentative;
        while (auto chunk = loader.next()) {
            const int64_t leftContext = (chunk->leftOffset + subsampling / 2) / subsampling;
            const int64_t rightContext = (chunk->rightOffset + subsampling - 1) / subsampling;
            auto update = runChunk(chunk->features, chunk->frames, leftContext, rightContext);
            predictions.insert(predictions.end(), update.confirmed.begin(), update.confirmed.end());
            tentative = std::move(update.tentative);
            ++diarizerChunkIndex_;
            // The last core can reach into the padding, so the count is capped: 16000 samples
            // report 7680, 15360 and then 16000 instead of 23040. An exception from the callback
            // ends in the catch below and discards the run.
            if (progressCallback)
                progressCallback(std::min(sampleCount, stride * config_.coreFrames() * diarizerChunkIndex_),
                                 sampleCount, diarizerChunkIndex_);
        }
        predictions.insert(predictions.end(), tentative.begin(), tentative.end());
        // The padding is not part of the recording.
        predictions.resize(std::min(predictions.size(), static_cast<std::size_t>(recordingFrames * speakers)));
        numFramesProcessed_ = static_cast<int64_t>(predictions.size()) / speakers;
        if (config_.debugMode) {
            std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_
                      << ", totalProbs=" << predictions.size() << ", totalFrames=" << numFramesProcessed_ << std::endl;
        }
        // Carries over the post-processing settings of the timeline it replaces. state_ keeps the
        // FIFO and cache of this recording until something such as reset() rebuilds it.
        timeline_ = SortformerTimeline(std::move(predictions), timeline_.config(), true);
        return timeline_;
    } catch (...) {
        // An empty memory to match the empty timeline.
        state_ = SortformerStreamingState(config_);
        numFramesProcessed_ = 0;
        diarizerChunkIndex_ = 0;
        throw;
    }
}

void SortformerDiarizer::reset() {
    std::lock_guard guard(lock_);
    state_ = SortformerStreamingState(config_);
    resetBuffers();
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard guard(lock_);
    // From here on process() throws notInitialized, while addAudio still collects samples. The
    // frame counter is not set back.
    models_.reset();
    state_.cleanup();
    resetBuffers();
    logger_.info("Sortformer resources cleaned up");
}

SortformerTimeline SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

int64_t SortformerDiarizer::bufferedFeatureFrames() const {
    std::lock_guard guard(lock_);
    return framesIn(featureBuffer_);
}

}  // namespace brenvo
