/*
 * Turns a sample buffer into timed speaker segments by running it through the models chunk by
 * chunk. Each chunk is segmented into per-frame speaker activity, each local speaker gets an
 * embedding from the frames where it is not overlapped, and the speaker table maps that embedding
 * to an id shared by all chunks. initialize must come before a run or an embedding extraction. The
 * speaker table is created with the manager and is not cleared between runs here, so ids can carry
 * over from one run to the next.
 */
#include "BrenvoAudio/Diarizer/DiarizerManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "BrenvoAudio/Diarizer/AudioValidation.h"
#include "BrenvoAudio/Diarizer/DiarizerError.h"

namespace brenvo {

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock does not jump when the system time is changed, so the difference cannot be
// negative.
double diarizerSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int64_t segmentationInputLength = 160000;

// Whole seconds (halves away from zero) times the rate, refusing what does not fit.
int64_t wholeSecondSamples(float seconds, int sampleRate, const char* field) {
    // 10.4 seconds become 10 and 0.5 becomes 1, so at 16000 Hz they give 160000 and 16000 samples.
    const double rounded = std::round(static_cast<double>(seconds));
    const double samples = rounded * static_cast<double>(sampleRate);
    // 2^63 itself does not fit; a double below it stays in range once converted.
    constexpr double limit = 9223372036854775808.0;
    // The range is tested in double first, because converting an out-of-range double to int64_t is
    // undefined behaviour.
    if (!std::isfinite(samples) || std::fabs(samples) >= limit || std::fabs(rounded) >= limit) {
        throw std::invalid_argument(std::string("DiarizerConfig.") + field +
                                    " must be a finite number of seconds that fits the sample count");
    }
    return static_cast<int64_t>(rounded) * sampleRate;
}

}  // namespace

// The thresholds are worked out once, here: the default 0.7 gives 0.84 for speakers and 0.56 for
// embedding updates.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config_(config),
      speakerManager_(std::make_unique<SpeakerManager>(config.clusteringThreshold * 1.2f,
                                                       config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                                                       config.minEmbeddingUpdateDuration)) {}

// The extractor is built before models_ is set, so if its construction throws, the manager keeps
// the models and extractor it had.
void DiarizerManager::initialize(const DiarizerModels& models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = models;
}

// Dropping models_ is enough to make runs and extractions throw notInitialized until initialize is
// called again. The extractor and the speaker table are left in place.
void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(const std::vector<float>& embedding) const {
    return AudioValidation::validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return AudioValidation::validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<SpeakerPtr>& speakers) {
    speakerManager_->initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// Treats the whole buffer as one speaker: a single mask of ones, as long as the segmentation
// model's frame count, selects every frame.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> audio) {
    if (!embeddingExtractor_ || !models_) throw DiarizerError::notInitialized();
    // The second dimension of "segments" is taken as the frame count: a shape of {1, 500, 3} gives
    // a mask of 500 ones. A negative size is refused because the cast to size_t would make it
    // huge.
    const auto* segments = models_->segmentationModel.modelDescription().output("segments");
    if (!segments || segments->type != platform::ml::FeatureType::multiArray || segments->shape.size() < 2 ||
        segments->shape[1] < 0) {
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    }
    const std::vector<std::vector<float>> mask{std::vector<float>(static_cast<size_t>(segments->shape[1]), 1.0f)};
    // The activity minimum is fixed at 10 here and does not follow config_.minActiveFramesCount.
    const auto embeddings = embeddingExtractor_->getEmbeddings(audio, mask, 10.0f);
    if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

// Chunks start step samples apart. With 10 s chunks and 2 s overlap at 16 kHz the step is 128000,
// so 400000 samples give starts at 0, 128000, 256000 and 384000, the last with 16000 samples.
// Times in the result are shifted by atTime seconds.
DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime) {
    if (!models_) throw DiarizerError::notInitialized();
    config_.validate();  // a huge chunk would allocate its samples up front
    if (sampleRate <= 0) throw std::invalid_argument("The sample rate must be above 0");
    const int64_t chunkSize = wholeSecondSamples(config_.chunkDuration, sampleRate, "chunkDuration");
    // The chunk buffer is allocated before the first chunk: a huge rate is bounded like a long chunk.
    if (chunkSize > DiarizerConfig::maxChunkSamples) {
        throw std::invalid_argument("DiarizerConfig.chunkDuration at sample rate " + std::to_string(sampleRate) +
                                    " exceeds " + std::to_string(DiarizerConfig::maxChunkSamples) +
                                    " samples per chunk");
    }
    const int64_t overlap = wholeSecondSamples(config_.chunkOverlap, sampleRate, "chunkOverlap");
    int64_t step = 0;
    if (__builtin_sub_overflow(chunkSize, overlap, &step)) {
        throw std::invalid_argument("DiarizerConfig.chunkDuration and chunkOverlap give a step that does not fit");
    }
    // A zero step would never advance; a negative one processes nothing (as the loop condition says).
    if (step == 0 && !samples.empty()) {
        throw std::invalid_argument("DiarizerConfig.chunkDuration must exceed chunkOverlap by at least one second");
    }

    // One buffer serves all chunks. It gets at least one element even when the chunk size rounds
    // to 0.
    std::vector<float> chunkBuffer(static_cast<size_t>(std::max<int64_t>(chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    double segmentationTotal = 0, embeddingTotal = 0, clusteringTotal = 0;
    const auto total = static_cast<int64_t>(samples.size());
    for (int64_t start = 0; step > 0 && start < total; start += step) {
        // The last chunks may be shorter than chunkSize; processChunkWithSpeakerTracking pads them
        // with zeros.
        const int64_t length = std::min(std::max<int64_t>(chunkSize, 0), total - start);
        const double offset = static_cast<double>(start) / sampleRate + atTime;
        auto [chunkSegments, timings] =
            processChunkWithSpeakerTracking(samples.subspan(static_cast<size_t>(start), static_cast<size_t>(length)),
                                            offset, *models_, chunkSize, chunkBuffer);
        // Segments are appended chunk by chunk and sorted only within their chunk, so overlapping
        // chunks can leave start times out of order in the full list.
        segments.insert(segments.end(), std::make_move_iterator(chunkSegments.begin()),
                        std::make_move_iterator(chunkSegments.end()));
        segmentationTotal += timings.segmentationSeconds;
        embeddingTotal += timings.embeddingSeconds;
        clusteringTotal += timings.clusteringSeconds;
        // Leaves before start += step could overflow, which is undefined for signed integers.
        if (start > std::numeric_limits<int64_t>::max() - step) break;
    }
    const auto postStart = Clock::now();
    const double postProcessing = diarizerSecondsSince(postStart);

    DiarizationResult result{std::move(segments), std::nullopt, std::nullopt};
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        // Taken after the last chunk, so the embeddings include the updates made during this run.
        for (const auto& [id, speaker] : speakerManager_->getAllSpeakers()) database[id] = speaker->currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models_->compilationDuration, 0, segmentationTotal, embeddingTotal,
                                         clusteringTotal, postProcessing);
    }
    return result;
}

// Runs one chunk through segmentation, embedding and speaker assignment, in that order, since each
// stage needs the output of the one before. Position s means the same local speaker in the masks,
// embeddings, activities and speakerIds.
std::pair<std::vector<TimedSpeakerSegment>, DiarizerManager::ChunkTimings>
DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                 const DiarizerModels& models, int64_t chunkSize,
                                                 std::vector<float>& chunkBuffer) {
    ChunkTimings timings;
    const auto start = Clock::now();
    if (static_cast<int64_t>(chunkBuffer.size()) != chunkSize) chunkBuffer.assign(static_cast<size_t>(chunkSize), 0.0f);
    // Clears the previous chunk's samples, which would otherwise remain behind a shorter last
    // chunk.
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), chunkBuffer.size()), chunkBuffer.begin());

    const auto segmentation =
        segmentationProcessor_.getSegments(chunkBuffer, models.segmentationModel, segmentationInputLength);
    timings.segmentationSeconds = diarizerSecondsSince(start);
    // Static so that the reference below stays valid when the segmentation is empty; the later
    // steps then see no frames and produce no segments.
    static const Activity noFrames;
    const Activity& activity = segmentation.segments.empty() ? noFrames : segmentation.segments.front();

    const auto embeddingStart = Clock::now();
    if (!embeddingExtractor_) throw DiarizerError::notInitialized();
    const auto masks = speakerMasks(activity);
    const auto embeddings = embeddingExtractor_->getEmbeddings(chunkBuffer, masks, config_.minActiveFramesCount);
    timings.embeddingSeconds = diarizerSecondsSince(embeddingStart);

    const auto clusteringStart = Clock::now();
    const std::vector<float> activities = calculateSpeakerActivities(activity);
    std::vector<std::string> speakerIds(activities.size());
    for (size_t s = 0; s < activities.size(); ++s) {
        // Strictly above the minimum, while createTimedSegments skips only speakers below it. A
        // speaker exactly at the minimum therefore gets there with an empty id and is dropped by
        // emit.
        if (activities[s] > config_.minActiveFramesCount && s < embeddings.size() &&
            AudioValidation::validateEmbedding(embeddings[s])) {
            // Activity is a sum of frame values, so this weights the time: 100 frames at 0.5 count
            // as 50 frame steps.
            const float duration = activities[s] * static_cast<float>(SlidingWindow::frameStep);
            // Without a speaker the id stays empty, which later suppresses this speaker's
            // segments.
            if (SpeakerPtr speaker = speakerManager_->assignSpeaker(embeddings[s], duration))
                speakerIds[s] = speaker->id;
        }
    }
    timings.clusteringSeconds = diarizerSecondsSince(clusteringStart);

    SlidingWindow window;
    // Frame times count from the chunk's place in the recording, so no later shift is needed.
    window.start = chunkOffset;
    return {createTimedSegments(activity, window, embeddings, speakerIds, activities), timings};
}

// Sums each speaker's values over all frames. The first frame sets the speaker count; extra values
// in longer frames are ignored and shorter frames add nothing for the missing speakers.
std::vector<float> DiarizerManager::calculateSpeakerActivities(const Activity& segments) {
    if (segments.empty()) return {};
    std::vector<float> activities(segments.front().size(), 0.0f);
    for (const auto& frame : segments) {
        for (size_t s = 0; s < activities.size() && s < frame.size(); ++s) activities[s] += frame[s];
    }
    return activities;
}

// Turns frame-major activity into one mask per speaker, with overlapped frames zeroed so that an
// embedding is not drawn from mixed voices.
std::vector<std::vector<float>> DiarizerManager::speakerMasks(const Activity& segments) {
    const size_t speakers = segments.empty() ? 0 : segments.front().size();
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(segments.size(), 0.0f));
    for (size_t f = 0; f < segments.size(); ++f) {
        float sum = 0.0f;
        for (float v : segments[f]) sum += v;
        // Values 0.9 and 0.8 sum to 1.7 and are kept; 1 and 1 reach 2, and the frame is zeroed for
        // every speaker.
        const float clean = sum < 2.0f ? 1.0f : 0.0f;  // NaN compares false: not clean
        for (size_t s = 0; s < speakers && s < segments[f].size(); ++s) masks[s][f] = clean * segments[f][s];
    }
    return masks;
}

// Scans each local speaker's frames for runs above a threshold and emits each run as a segment.
// Speakers are handled independently, so their segments may overlap in time.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const Activity& frames,
                                                                      const SlidingWindow& window,
                                                                      const std::vector<std::vector<float>>& embeddings,
                                                                      const std::vector<std::string>& speakerIds,
                                                                      const std::vector<float>& activities) const {
    std::vector<TimedSpeakerSegment> segments;
    const auto frameCount = static_cast<int64_t>(frames.size());
    const size_t speakers = frames.empty() ? 0 : frames.front().size();

    for (size_t s = 0; s < speakers; ++s) {
        const float activity = s < activities.size() ? activities[s] : 0.0f;
        if (activity < config_.minActiveFramesCount) continue;

        // Emits frames a up to but not including b. The scan calls it only with b above a, so the
        // division by b - a is never by zero.
        auto emit = [&](int64_t a, int64_t b) {
            if (s >= speakerIds.size() || speakerIds[s].empty() || s >= embeddings.size()) return;
            const double startTime = window.time(static_cast<double>(a));
            const double endTime = window.time(static_cast<double>(b));
            // The negated comparison also rejects a NaN duration.
            if (!(static_cast<float>(endTime - startTime) >= config_.minSpeechDuration)) return;
            const std::vector<float>& embedding = embeddings[s];
            float squares = 0.0f;
            for (float v : embedding) squares += v * v;
            // activity is the speaker's total for the chunk, not for this run. A total of 120 over
            // a run of 200 frames with an embedding of length 5 gives 0.6 × 0.5 = 0.3; lengths of
            // 10 or more count as 1.
            const float quality = (activity / static_cast<float>(b - a)) * std::min(std::sqrt(squares) / 10.0f, 1.0f);
            segments.emplace_back(speakerIds[s], embedding, static_cast<float>(startTime), static_cast<float>(endTime),
                                  quality);
        };

        bool inSegment = false;
        int64_t startFrame = 0;
        for (int64_t f = 0; f < frameCount; ++f) {
            const auto& frame = frames[static_cast<size_t>(f)];
            if (s >= frame.size()) continue;
            const float value = frame[s];
            // A NaN value, like a missing one above, neither opens nor closes a run: an open
            // segment continues across it.
            if (std::isnan(value)) continue;
            bool otherActive = false;
            for (size_t o = 0; o < frame.size(); ++o) {
                if (o != s && frame[o] > 0.3f) otherActive = true;
            }
            // The bar is halved while someone else speaks. A value of 0.2 is inactive alone but
            // active beside a speaker at 0.5.
            const float threshold = otherActive ? 0.15f : 0.3f;
            const bool active = value > threshold;
            if (active && !inSegment) {
                inSegment = true;
                startFrame = f;
            } else if (!active && inSegment) {
                emit(startFrame, f);
                inSegment = false;
            }
        }
        // A run still open at the last frame ends at the frame count.
        if (inSegment) emit(startFrame, frameCount);
    }
    // The scan yields segments speaker by speaker, so they are put in time order here. The stable
    // sort keeps speaker order for equal start times.
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds() < b.startTimeSeconds();
    });
    return segments;
}

}  // namespace brenvo
