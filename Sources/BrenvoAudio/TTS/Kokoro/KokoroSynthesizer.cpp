/*
 * Turns a text into WAV bytes in stages that depend on their order. Assets and models are loaded
 * first, then the text is cut into chunks, each chunk gets ids, a variant and a style vector, and
 * the predictions run side by side on a process-wide thread pool. The finished chunks are laid
 * into one joined buffer with pauses or crossfades, scaled by the peak of that whole buffer and
 * encoded in slices. Parallel stages write to separate slots or ranges, while the crossfades are
 * mixed by the caller alone. A speed factor that acts discards this audio and encodes the adjusted
 * chunks instead.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizer.h"

#include "BrenvoAudio/Shared/AudioWAV.h"
#include "BrenvoAudio/TTS/G2P/MultilingualG2PLanguage.h"
#include "BrenvoAudio/TTS/G2P/MultilingualG2PModel.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelUtilities.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroText.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroTokenIds.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroVocabulary.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroVoiceEmbeddings.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "BrenvoAudio/TTS/Kokoro/TtsResourceDownloader.h"
#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/Core/LargeBuffer.h"
#include "Platform/DSP/VectorOps.h"
#include "Platform/ML/EngineThreads.h"
#include "Platform/Text/Utf8.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace brenvo::KokoroSynthesizer {

namespace {

constexpr double kokoroSampleRate = static_cast<double>(TtsConstants::audioSampleRate);
// In samples: at 24 kHz, 192 samples are 8 ms.
constexpr int64_t longestCrossfade = 192;

// One chunk's prediction, as a worker leaves it in its slot. The index lets the joining loops find
// the chunk's entry, start and fade; the time is in seconds.
struct ChunkSynthesisResult {
    int64_t index = 0;
    std::vector<float> samples;
    double predictionTime = 0.0;
};

// Divides in place and does not check the peak, so the caller must pass one above zero.
void normalize(std::vector<float>& samples, float peak) {
    for (float& s : samples) s /= peak;
}

/// Threads kept for the process that run the chunks' work beside the caller. Starting threads
/// anew for every stage cost more than some chunks' predictions, and every new thread built its
/// own libtorch thread team on its first prediction.
class ChunkWorkerPool {
public:
    static ChunkWorkerPool& shared() {
        static auto* pool = new ChunkWorkerPool;  // never destroyed: its threads wait until the process ends
        return *pool;
    }

    /// Runs work(0) … work(count − 1) on the calling thread and up to workers − 1 pool threads, each
    /// bound to `context`. After a failure no new piece starts; the first failure is rethrown once
    /// every thread has left the work.
    void run(int64_t count, int64_t workers, const Context& context, const std::function<void(int64_t)>& work) {
        // The job lives on this stack frame and pool threads hold a pointer to it, so this
        // function must not leave before the job is out of the queue and its helpers have
        // finished.
        Job job(count, context, work);
        // The caller counts as one worker: 3 pieces with 8 workers need 2 helpers, and a single
        // piece needs none and runs without touching the queue.
        const int64_t helpers = std::min(workers, count) - 1;
        if (helpers > 0) {
            std::lock_guard lock(mutex_);
            // Threads are added only up to what this call needs and stay for later calls. A new
            // thread blocks on mutex_ in serve() until this block releases it, so it then finds
            // the job queued.
            while (static_cast<int64_t>(threads_.size()) < helpers) {
                try {
                    threads_.emplace_back([this] { serve(); });
                } catch (const std::system_error&) {
                    break;  // fewer helpers: the caller does the rest
                }
            }
            // The pool may hold more threads than this call asked for, or fewer if starting one
            // failed. With none at all the job is not queued.
            job.helpersWanted = std::min<int64_t>(helpers, static_cast<int64_t>(threads_.size()));
            if (job.helpersWanted > 0) jobs_.push_back(&job);
        }
        if (job.helpersWanted > 0) wake_.notify_all();
        // The caller claims pieces like any helper, so the job completes even when every pool
        // thread is busy with another call's job.
        work_through(job);
        {
            std::unique_lock lock(mutex_);
            // Helpers that have not joined by now are no longer needed. A count above zero means
            // the job is still queued, because serve() removes it when the count reaches zero;
            // left there, it would be a dangling pointer.
            if (job.helpersWanted > 0) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
            job.helpersWanted = 0;
            // A helper may still be inside its last piece, using the job, the context and the work
            // function.
            done_.wait(lock, [&] { return job.helpersActive == 0; });
        }
        if (job.firstFailure) std::rethrow_exception(job.firstFailure);
    }

private:
    // State shared by the threads of one run() call. The context and the work are borrowed by
    // pointer, which holds because run() outlasts its helpers.
    struct Job {
        Job(int64_t count_, const Context& context_, const std::function<void(int64_t)>& work_)
            : count(count_), context(&context_), work(&work_) {}
        int64_t count;
        const Context* context;
        const std::function<void(int64_t)>* work;
        // The next unclaimed piece. Each thread takes one by incrementing it, so no piece runs
        // twice and faster threads simply take more.
        std::atomic<int64_t> next{0};
        int64_t helpersWanted = 0;  // guarded by mutex_, as is helpersActive
        int64_t helpersActive = 0;
        std::mutex failureLock;
        std::exception_ptr firstFailure;
    };

    static void work_through(Job& job) {
        // Binds the caller's context to the executing thread for the duration of the job, and so
        // for the pieces it runs.
        ContextScope scope(*job.context);
        for (int64_t i = job.next++; i < job.count; i = job.next++) {
            try {
                (*job.work)(i);
            } catch (...) {
                // Several pieces may fail at the same time; the lock lets just the first exception
                // be kept.
                std::lock_guard lock(job.failureLock);
                if (!job.firstFailure) job.firstFailure = std::current_exception();
                // Pushing the counter to the end makes later claims fall outside the range, while
                // pieces already claimed run to their end.
                job.next = job.count;
            }
        }
    }

    // The loop of a pool thread. It holds mutex_ except while working, so joining and leaving a
    // job are atomic with respect to run().
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            // The last helper wanted takes the job out of the queue, which lets idle threads move
            // on to the next job.
            if (--job->helpersWanted == 0) jobs_.pop_front();
            // Counted before the lock is released; otherwise run() could see no active helper and
            // destroy the job while this thread is about to use it.
            ++job->helpersActive;
            lock.unlock();
            work_through(*job);
            lock.lock();
            // The job must not be touched after this line, since run() may return once the lock is
            // free. All waiters are woken because concurrent run() calls share done_ and each
            // checks its own job.
            if (--job->helpersActive == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job*> jobs_;
    std::vector<std::thread> threads_;
};

void runOnWorkers(int64_t count, int64_t workers, const Context& context, const std::function<void(int64_t)>& work) {
    ChunkWorkerPool::shared().run(count, workers, context, work);
}

}  // namespace

// As many chunks as run their predictions side by side without crowding the cores the process
// may use: workers × threads per prediction stays within them.
int64_t chunkWorkers(int64_t chunks) {
    const int64_t cores = platform::ml::usableCoreCount();
    const int64_t perPrediction = std::max(1, platform::ml::engineThreadCount());
    // With 16 cores and 4 threads per prediction, 10 chunks get 4 workers and 2 chunks get 2. The
    // upper bound is held at 1 or more so that the clamp stays valid for zero chunks.
    return std::clamp<int64_t>(cores / perPrediction, 1, std::max<int64_t>(chunks, 1));
}

// The sequential reference for joining chunks. synthesizeDetailed reaches the same layout from
// sizes and pauses alone, so the pause length, the fade length and the ramp must stay equal in
// both places.
void appendChunkSamples(std::vector<float>& output, const std::vector<float>& chunk, bool isFirst,
                        int64_t previousPauseMs) {
    if (isFirst) {
        output.insert(output.end(), chunk.begin(), chunk.end());
        return;
    }
    if (previousPauseMs >= 1) {
        // 24 samples per millisecond at 24 kHz: a pause of 50 ms becomes 1200 zeros.
        output.insert(output.end(), static_cast<std::size_t>(static_cast<double>(previousPauseMs) * 24.0), 0.0f);
        output.insert(output.end(), chunk.begin(), chunk.end());
        return;
    }
    // The fade cannot be longer than either side: with 100 samples of output and a chunk of 500,
    // it covers 100. It is zero when one side is empty.
    const std::size_t f =
        std::min<std::size_t>({static_cast<std::size_t>(longestCrossfade), output.size(), chunk.size()});
    if (f == 0) {
        output.insert(output.end(), chunk.begin(), chunk.end());
        return;
    }
    const std::size_t offset = output.size() - f;
    for (std::size_t j = 0; j < f; ++j) {
        // The ramp runs from 0 to 1 inclusive, so the first faded sample is all old and the last
        // all new. A fade of one sample would divide by zero, hence the fixed 1, which takes the
        // new sample.
        const float r = f == 1 ? 1.0f : static_cast<float>(j) / static_cast<float>(f - 1);
        output[offset + j] = output[offset + j] * (1.0f - r) + chunk[j] * r;
    }
    output.insert(output.end(), chunk.begin() + static_cast<std::ptrdiff_t>(f), chunk.end());
}

bool speedChangesSamples(float factor) {
    const float f = std::max(factor, 0.1f);
    if (std::abs(f - 1.0f) < 0.01f) return false;
    if (f < 1.0f) return std::round(1.0f / f) > 1.0f;
    return std::trunc(f) >= 2.0f;
}

std::vector<float> adjustSamples(const std::vector<float>& samples, float factor) {
    // Factors below 0.1, negative ones included, act as 0.1. The argument order matters for NaN:
    // std::max returns its first argument when the comparison is false, so NaN passes through to
    // the check further down.
    const float f = std::max(factor, 0.1f);
    if (std::abs(f - 1.0f) < 0.01f) return samples;
    if (f < 1.0f) {
        // 0.5 repeats each sample twice, 0.1 ten times, while 0.7 gives 1 and returns an equal
        // copy.
        const int64_t repeat = std::max<int64_t>(static_cast<int64_t>(std::round(1.0f / f)), 1);
        std::vector<float> out;
        out.reserve(samples.size() * static_cast<std::size_t>(repeat));
        for (float s : samples) out.insert(out.end(), static_cast<std::size_t>(repeat), s);
        return out;
    }
    if (std::isnan(f)) return samples;  // no factor at all: normal speed
    // A step past the last sample keeps only the first; clamping first keeps the cast defined
    // (factors of 2^63 and more, infinity).
    const double longest = static_cast<double>(std::max<std::size_t>(samples.size(), 2));
    // The fraction is dropped, so 2.9 acts as 2 and five samples keep those at 0, 2 and 4. The
    // lower limit of 2 in the clamp keeps an empty or one-sample input from shrinking the step.
    const int64_t step = static_cast<int64_t>(std::min<double>(std::trunc(f), longest));
    if (step < 2) return samples;
    std::vector<float> out;
    out.reserve(samples.size() / static_cast<std::size_t>(step) + 1);
    for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(step)) out.push_back(samples[i]);
    return out;
}

SynthesisResult synthesizeDetailed(const std::string& text, const std::string& voice, float voiceSpeed,
                                   std::optional<Variant> variantPreference,
                                   const std::vector<TtsPhoneticOverride>& phoneticOverrides, bool deEss) {
    logger().info("Starting synthesis: '" + text + "'");
    logger().info("Input length: " + std::to_string(platform::text::codePoints(text).size()) + " characters");
    logger().info("Variant preference requested: " + (variantPreference ? label(*variantPreference) : "automatic"));

    // Comes before the model and dictionary loads below; a failure here ends the synthesis.
    Context::requireLexiconAssets()->ensureCoreAssets();
    if (!hasCachedVoiceEmbeddingPayload(voice)) {
        try {
            TtsResourceDownloader::ensureVoiceEmbedding(voice);
        } catch (const std::exception&) {
            // The voice may still be found locally, or fall back to the default voice.
        }
    }
    std::optional<MultilingualG2PLanguage> language = MultilingualG2PLanguage::fromKokoroVoice(voice);
    // English voices are handled as having no multilingual language: the G2P model is not loaded
    // for them and the chunker receives an empty language.
    if (language &&
        (*language == MultilingualG2PLanguage::americanEnglish || *language == MultilingualG2PLanguage::britishEnglish))
        language.reset();
    if (language) MultilingualG2PModel::shared().loadIfNeeded();
    loadModel(variantPreference);
    loadSimplePhonemeDictionary();
    validateTextHasDictionaryCoverage(text);
    const std::shared_ptr<KokoroModelCache> cache = Context::requireModelCache();

    const KokoroVocabulary::Map& vocabulary = KokoroVocabulary::shared().getVocabulary();
    // With a preference both fields hold that variant's length, so passing caps.long_ to the
    // chunker below is the right limit even when the five-second variant is requested.
    const TokenCapacities caps = capacities(variantPreference);
    const LexiconCache::Metrics metrics = lexiconCache().metrics();
    const auto maps = lexiconCache().maps();
    std::unordered_set<std::string> allowed;
    allowed.reserve(vocabulary.size());
    for (const auto& entry : vocabulary) allowed.insert(entry.first);
    // Captured on the calling thread and handed to each parallel stage, whose threads bind it
    // before they work.
    const Context context = Context::current();

    const std::vector<TextChunk> chunks =
        KokoroChunker::chunk(text, maps->lower, maps->caseSensitive, context.customLexicon.get(), caps.long_, false,
                             allowed, phoneticOverrides, language);
    if (chunks.empty()) throw TTSError::processingFailed("No valid words found in text");
    const std::vector<ChunkEntry> entries = buildChunkEntries(chunks, vocabulary, variantPreference, caps);

    const int64_t d = cache->referenceEmbeddingDimension();
    const auto voiceVectors = prepareVoiceEmbeddingCache(voice, entries, d);
    const int64_t n = static_cast<int64_t>(entries.size());
    MultiArrayPool& pool = multiArrayPool();
    pool.preallocate({1, 9}, platform::ml::ArrayDataType::float32, std::max<int64_t>(n, 1), true);
    std::map<int64_t, int64_t> perTarget;
    // Counts chunks by input length, as arrays are pooled by shape. Three chunks of the same
    // length reserve six int32 arrays of it, two per chunk.
    for (const ChunkEntry& e : entries) ++perTarget[e.templ.targetTokens];
    for (const auto& [target, count] : perTarget)
        pool.preallocate({1, target}, platform::ml::ArrayDataType::int32, 2 * count, false);
    pool.preallocate({1, d}, platform::ml::ArrayDataType::float32, std::max<int64_t>(n, 1), false);

    logger().info("Starting audio inference across " + std::to_string(n) + " chunk(s)");
    // Every style vector is looked up first, so a missing one fails before any chunk runs.
    std::vector<const std::vector<float>*> references(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const ChunkEntry& entry = entries[static_cast<std::size_t>(i)];
        // The key is the number of ids before padding or cutting, not the variant's capacity.
        auto vector = voiceVectors.find(static_cast<int64_t>(entry.inputIds.size()));
        if (vector == voiceVectors.end()) {
            throw TTSError::processingFailed("Missing voice embedding for chunk " + std::to_string(i + 1) + " with " +
                                             std::to_string(entry.inputIds.size()) + " tokens");
        }
        // A pointer into voiceVectors, which is const and outlives the predictions, so the vector
        // is not copied.
        references[static_cast<std::size_t>(i)] = &vector->second.vector;
    }
    const int64_t workers = chunkWorkers(n);
    // Sized before the run so that each piece writes only its own element, which needs no lock and
    // keeps chunk order whatever order the pieces finish in.
    std::vector<ChunkSynthesisResult> results(static_cast<std::size_t>(n));
    runOnWorkers(n, workers, context, [&](int64_t i) {
        const ChunkEntry& e = entries[static_cast<std::size_t>(i)];
        const std::string k = std::to_string(i + 1);
        logger().info("Processing chunk " + k + "/" + std::to_string(n) + ": " + std::to_string(e.chunk.words.size()) +
                      " words");
        logger().info("Chunk " + k + " text: '" + e.chunk.text + "'");
        logger().info("Chunk " + k + " using Kokoro " + label(e.templ.variant) + " model");
        auto [samples, time] = synthesizeChunk(e.chunk, e.inputIds, e.templ.variant, e.templ.targetTokens,
                                               *references[static_cast<std::size_t>(i)]);
        results[static_cast<std::size_t>(i)] = {i, std::move(samples), time};
    });

    // Where each chunk lands in the joined audio follows from the sizes and pauses alone: every
    // chunk's part past its crossfade is copied straight to its place, on the workers, and the
    // crossfades are then mixed in chunk order, as appendChunkSamples would have done them.
    std::vector<std::size_t> starts(static_cast<std::size_t>(n)), fades(static_cast<std::size_t>(n));
    // Serves as the running end of the audio: at the top of each pass it is the length of
    // everything placed so far.
    std::size_t joinedLength = 0;
    for (const ChunkSynthesisResult& result : results) {
        const auto k = static_cast<std::size_t>(result.index);
        const std::size_t size = result.samples.size();
        const int64_t previousPause = k > 0 ? entries[k - 1].templ.pauseAfterMs : 0;
        if (k > 0 && previousPause >= 1)
            joinedLength += static_cast<std::size_t>(static_cast<double>(previousPause) * 24.0);
        // Example without a pause: chunks of 1000 and 600 samples fade over 192, so the second
        // starts at 808, its unfaded part at 1000, and the joined length becomes 1408.
        const std::size_t fade =
            k > 0 && previousPause < 1
                ? std::min<std::size_t>({static_cast<std::size_t>(longestCrossfade), joinedLength, size})
                : 0;
        starts[k] = joinedLength - fade;
        fades[k] = fade;
        joinedLength += size - fade;
    }
    // The joined audio lives only until it is encoded: a buffer of its own, on huge pages, zero
    // where the pauses are.
    platform::HugePageBuffer joinedBuffer(joinedLength * sizeof(float));
    float* const output = joinedBuffer.as<float>();
    // The copied ranges start at the joined length before each chunk and end at the one after it,
    // so they do not overlap and can be written in parallel.
    runOnWorkers(n, workers, context, [&](int64_t i) {
        const auto k = static_cast<std::size_t>(i);
        const std::vector<float>& samples = results[k].samples;
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(fades[k]), samples.end(),
                  output + starts[k] + fades[k]);
    });
    std::vector<std::vector<float>> chunkSamples(static_cast<std::size_t>(n));
    int64_t totalFrames = 0;
    double totalPrediction = 0.0;
    // Runs on the caller in chunk order. A fade reads what the chunks before it left in the
    // buffer, and after a chunk shorter than 192 samples that can include an earlier fade's
    // result.
    for (ChunkSynthesisResult& result : results) {
        const auto index = static_cast<std::size_t>(result.index);
        const std::string k = std::to_string(result.index + 1);
        logger().info("Chunk " + k + " model prediction latency: " + fixedDecimals(result.predictionTime, 3) + "s");
        // Whole frames only; a remainder smaller than one frame is not counted.
        const int64_t frames = static_cast<int64_t>(result.samples.size()) / TtsConstants::kokoroFrameSamples;
        totalFrames += frames;
        logger().info("Chunk " + k +
                      " duration: " + fixedDecimals(static_cast<double>(result.samples.size()) / kokoroSampleRate, 3) +
                      "s (" + std::to_string(frames) + " frames)");
        const std::size_t f = fades[index];
        for (std::size_t j = 0; j < f; ++j) {
            const float r = f == 1 ? 1.0f : static_cast<float>(j) / static_cast<float>(f - 1);
            float& mixed = output[starts[index] + j];
            mixed = mixed * (1.0f - r) + result.samples[j] * r;
        }
        totalPrediction += result.predictionTime;
        // Moved only after the fade has read the samples. The chunk keeps its full length here,
        // without pause or crossfade.
        chunkSamples[index] = std::move(result.samples);
    }
    results = {};
    // Also guarantees that the slices and peaks below have at least one sample to work on.
    if (joinedLength == 0) throw TTSError::processingFailed("Synthesis produced no samples");

    // Passes over the whole joined audio run in one slice per worker.
    const auto slices = static_cast<std::size_t>(workers);
    // The first slices take one extra sample each until the remainder is used up: 10 samples in 4
    // slices start at 0, 3, 6 and 8. Asking for the slice after the last gives the total length,
    // which serves as the end.
    auto sliceStart = [&](std::size_t slice) {
        return joinedLength / slices * slice + std::min(slice, joinedLength % slices);
    };
    std::vector<float> slicePeaks(slices, 0.0f);
    runOnWorkers(workers, workers, context, [&](int64_t i) {
        const auto slice = static_cast<std::size_t>(i);
        float peak = 0.0f;
        // With the running peak as first argument, std::max skips NaN samples, so the peak stays a
        // number.
        for (std::size_t j = sliceStart(slice); j < sliceStart(slice + 1); ++j)
            peak = std::max(peak, std::abs(output[j]));
        slicePeaks[slice] = peak;
    });
    const float peak = *std::max_element(slicePeaks.begin(), slicePeaks.end());
    // Each chunk's own samples and the joined audio are scaled and filtered independently of one
    // another. The joined audio's filters run from its first sample to its last, so that is the
    // first piece of work, and the chunks' pieces overlap it; without filters it is scaled in slices.
    const int64_t joinedPieces = deEss ? 1 : workers;
    std::vector<float> joinedPeaks(static_cast<std::size_t>(joinedPieces), 0.0f);
    runOnWorkers(joinedPieces + n, workers, context, [&](int64_t i) {
        if (i < joinedPieces) {
            const auto piece = static_cast<std::size_t>(i);
            if (deEss) {
                joinedPeaks[piece] = AudioPostProcessor::scaleAndPostProcess(
                    output, joinedLength, static_cast<float>(kokoroSampleRate), peak, -3.0f);
            } else {
                const std::size_t first = sliceStart(piece), count = sliceStart(piece + 1) - first;
                // A peak of zero means there is nothing to scale, and dividing by it would turn
                // silence into NaN.
                if (peak > 0.0f) platform::dsp::divide(output + first, peak, output + first, count);
                joinedPeaks[piece] = platform::dsp::maximumMagnitude(output + first, count);
            }
            return;
        }
        // Chunks are divided by the joined audio's peak, not their own, which keeps their loudness
        // relative to one another.
        std::vector<float>& samples = chunkSamples[static_cast<std::size_t>(i - joinedPieces)];
        if (deEss)
            AudioPostProcessor::scaleAndPostProcess(samples.data(), samples.size(),
                                                    static_cast<float>(kokoroSampleRate), peak, -3.0f);
        else if (peak > 0.0f)
            normalize(samples, peak);
    });
    // The encoder's peak over the slices, as over the whole: NaN only when every sample is NaN.
    float wavPeak = NAN;
    for (float p : joinedPeaks)
        if (!std::isnan(p)) wavPeak = std::isnan(wavPeak) ? p : std::max(wavPeak, p);
    std::vector<uint8_t> audio = AudioWAV::image(joinedLength, kokoroSampleRate);
    // The image already has room for all samples, so the slices write to separate places in it.
    // They share one peak; a peak per slice would change the level at slice borders.
    runOnWorkers(workers, workers, context, [&](int64_t i) {
        const auto slice = static_cast<std::size_t>(i);
        const std::size_t first = sliceStart(slice);
        AudioWAV::writeSamples(audio, std::span<const float>(output + first, sliceStart(slice + 1) - first), first,
                               wavPeak);
    });

    std::vector<ChunkInfo> infos;
    infos.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ChunkInfoTemplate& t = entries[i].templ;
        // The values follow the member order of ChunkInfo, where samples stand before the variant.
        // The template's targetTokens is not passed on.
        infos.push_back(ChunkInfo{t.index, t.text, t.wordCount, t.words, t.atoms, t.pauseAfterMs, t.tokenCount,
                                  std::move(chunkSamples[i]), t.variant});
    }
    logger().notice("Total model prediction time: " + fixedDecimals(totalPrediction, 3) + "s for " + std::to_string(n) +
                    " chunk(s), " + std::to_string(totalFrames) + " total " + (totalFrames == 1 ? "frame" : "frames"));

    Diagnostics diagnostics;
    for (const ChunkEntry& e : entries) {
        // A folder is measured once per variant, however many chunks used it. If measuring throws,
        // no entry is left behind, because the right side of the assignment is evaluated first.
        if (diagnostics.variantFootprints.count(e.templ.variant)) continue;
        try {
            const auto folder = TtsModels::getCacheDirectory() / "Models" / "kokoro" / e.templ.variant.fileName();
            diagnostics.variantFootprints[e.templ.variant] = directorySize(folder);
        } catch (const std::exception&) {
            // No cache root: no footprint for this variant.
        }
    }
    diagnostics.lexiconEntryCount = metrics.entryCount;
    // A UTF-16 code unit takes two bytes.
    diagnostics.lexiconEstimatedBytes = 2 * metrics.utf16Length;
    diagnostics.audioSampleBytes = 4 * static_cast<int64_t>(joinedLength);
    diagnostics.outputWavBytes = static_cast<int64_t>(audio.size());

    // Only a factor that changes samples rebuilds the audio; otherwise the pauses and crossfades stay.
    if (!speedChangesSamples(voiceSpeed)) return {std::move(audio), std::move(infos), diagnostics};
    // Joins the adjusted chunks end to end. They are already scaled, and de-essed if requested. At
    // 0.5, chunks of 1000 and 600 samples give 3200 samples, reported as 12800 bytes of float
    // audio.
    std::vector<float> adjusted;
    for (ChunkInfo& info : infos) {
        info.samples = adjustSamples(info.samples, voiceSpeed);
        adjusted.insert(adjusted.end(), info.samples.begin(), info.samples.end());
    }
    std::vector<uint8_t> adjustedAudio = AudioWAV::data(adjusted, kokoroSampleRate);
    const Diagnostics updated =
        diagnostics.updating(4 * static_cast<int64_t>(adjusted.size()), static_cast<int64_t>(adjustedAudio.size()));
    return {std::move(adjustedAudio), std::move(infos), updated};
}

std::vector<uint8_t> synthesize(const std::string& text, const std::string& voice, float voiceSpeed,
                                std::optional<Variant> variantPreference,
                                const std::vector<TtsPhoneticOverride>& phoneticOverrides, bool deEss) {
    // A steady clock, so a change of the system time cannot distort the measured duration, which
    // includes any loading and downloading.
    const auto start = std::chrono::steady_clock::now();
    SynthesisResult result = synthesizeDetailed(text, voice, voiceSpeed, variantPreference, phoneticOverrides, deEss);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Total synthesis time: " + fixedDecimals(elapsed, 3) + "s for " +
                  std::to_string(platform::text::codePoints(text).size()) + " characters");
    // The explicit move is needed because returning a member of a local object would otherwise
    // copy the bytes.
    return std::move(result.audio);
}

}  // namespace brenvo::KokoroSynthesizer
