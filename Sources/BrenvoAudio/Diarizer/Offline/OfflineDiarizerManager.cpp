/*
 * Runs a recording through segmentation, embedding extraction, clustering and reconstruction,
 * giving speaker segments, a speaker database and timings. The process overloads for samples and
 * files lead to the one taking a sample source, which prepares the models if none are installed.
 * Segmentation and embedding run as two tasks joined by a channel of chunks; clustering and the
 * later steps run on the calling thread once both have ended. An embedding is identified by its
 * position in the extractor's output, so the feature, rho and assignment lists must keep that
 * order.
 */
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <latch>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "BrenvoAudio/Diarizer/Offline/AHCClustering.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineEmbeddingExtractor.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineReconstruction.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineSegmentationProcessor.h"
#include "BrenvoAudio/Diarizer/Offline/PLDATransform.h"
#include "BrenvoAudio/Diarizer/Offline/SpeakerCountConstraints.h"
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/Shared/ArrayAudioSampleSource.h"
#include "BrenvoAudio/Shared/StreamingAudioSourceFactory.h"
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"
#include "Platform/Core/Channel.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/ML/EngineThreads.h"

namespace brenvo {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double offlineDiarizerSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double squaredNorm(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x * x;
    return sum;
}

std::vector<double> unit(const std::vector<double>& v) {
    const double norm2 = squaredNorm(v);
    // A zero vector has no direction, and dividing by its norm would fill it with NaN, so it is
    // returned unchanged. The negated comparison sends a NaN norm the same way.
    if (v.empty() || !(norm2 > 0)) return v;
    const double scale = 1.0 / std::sqrt(norm2);
    std::vector<double> result(v.size());
    for (size_t k = 0; k < v.size(); ++k) result[k] = v[k] * scale;
    return result;
}

// A JSON number, or null where JSON has no form for the value.
nlohmann::ordered_json number(double value) {
    return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

// Installs models the caller has already loaded, without the warm-up runs that prepareModels does.
// Later prepareModels calls then return early unless a reload is forced.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& directory, const char* warningPrefix) const {
    // The repository folder also holds the online diarizer's models: only the offline models'
    // own folders go.
    const fs::path repo = directory / std::string(Repo(Repo::diarizer).folderName());
    // Removal is best effort: a failure is logged and the loop goes on to the next folder. A
    // folder that does not exist counts as success for remove_all, so a first run logs no warning.
    for (const auto& name : ModelNames::OfflineDiarizer::requiredModels()) {
        std::error_code error;
        fs::remove_all(repo / name, error);
        if (error) logger_.warning(warningPrefix + error.message());
    }
}

// Makes at most two load attempts with a purge of the model folders between them, so damaged files
// from the first attempt are not reused by the second. The first failure is just logged; the
// second reaches the caller. Models are replaced after a load succeeds, so if both attempts fail,
// previously installed ones stay in place.
void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::ml::ModelConfiguration>&,
                                           bool forceRedownload) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const fs::path resolved =
        fs::absolute(directory.value_or(OfflineDiarizerModels::defaultModelsDirectory())).lexically_normal();
    // A forced reload has to purge before the first attempt, or the load could pick up the folders
    // it is meant to replace.
    if (forceRedownload) purgeDiarizerRepo(resolved, "Failed to purge diarizer cache during forced reload: ");
    try {
        installAndWarm(OfflineDiarizerModels::load(resolved));
        logger_.info("Offline diarizer models loaded from " + resolved.string());
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
        logger_.info("Attempting fallback download and compilation");
    }
    purgeDiarizerRepo(resolved, "Failed to remove cached diarizer repo before fallback: ");
    try {
        installAndWarm(OfflineDiarizerModels::load(resolved));
        logger_.info("Fallback download + compile completed in " +
                     platform::formatFixed(models_->compilationDuration, 2) + "s at " + resolved.string());
    } catch (const std::exception& error) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        throw;
    }
}

// The models are stored before the warm-up, and both warm-up methods catch standard exceptions
// themselves. A failed warm-up therefore does not trigger the purge and second load in
// prepareModels.
void OfflineDiarizerManager::installAndWarm(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
    prewarmSegmentationModel(*models_);
    prewarmEmbeddingStack(*models_);
}

void OfflineDiarizerManager::prewarmSegmentationModel(const OfflineDiarizerModels& models) const {
    const auto start = Clock::now();
    try {
        // The input has the shape of one real window, 1 × 1 × 160000 with the defaults. The window
        // size is computed inside the try, so a configuration that has not been validated yet
        // leads to a skipped warm-up and not to a failed load.
        platform::ml::MultiArray audio({1, 1, config_.samplesPerWindow()}, platform::ml::ArrayDataType::float32);
        (void)models.segmentationModel.prediction(
            ZeroCopyDiarizerFeatureProvider({{"audio", platform::ml::FeatureValue(audio)}}));
        logger_.debug("Segmentation model prewarmed in " +
                      platform::formatFixed(offlineDiarizerSecondsSince(start), 3) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
}

void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    const auto start = Clock::now();
    try {
        PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
        OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config_);
        // The smallest possible segmentation, one chunk with one frame and one speaker, paired
        // below with a window of silence. It is enough to send the extractor through its models
        // once; the result is discarded.
        SegmentationOutput synthetic{
            {{{0.0f}}}, {{{1.0f}}}, 1, 1, 1, {0.0}, std::max(config_.segmentation.windowDurationSeconds, 0.001)};
        (void)extractor.extractEmbeddings(std::vector<float>(static_cast<size_t>(config_.samplesPerWindow()), 0.0f),
                                          synthetic);
        logger_.debug("Embedding stack prewarmed in " + platform::formatFixed(offlineDiarizerSecondsSince(start), 3) +
                      "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio, std::stop_token stop) {
    // Samples already in memory have no loading phase, so the loading time is reported as 0.
    return process(ArrayAudioSampleSource(audio), 0.0, stop);
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& audioFile, std::stop_token stop) {
    // The source overload validates again, but checking here rejects bad settings before the file
    // is converted. It also guarantees a rate of at least 1, so with the upper limit below the
    // cast to int is exact.
    config_.validate();
    // The converter takes its target rate as an int: a larger rate must fail, not wrap around.
    if (config_.segmentation.sampleRate > std::numeric_limits<int>::max())
        throw OfflineDiarizationError::invalidConfiguration("sampleRate " +
                                                            std::to_string(config_.segmentation.sampleRate) +
                                                            " is beyond what audio conversion supports");
    auto made = StreamingAudioSourceFactory().makeDiskBackedSource(audioFile,
                                                                   static_cast<int>(config_.segmentation.sampleRate));
    // The disk-backed source must be cleaned up on both paths, and after the inner call, which
    // reads from it until segmentation and embedding have finished.
    try {
        DiarizationResult result = process(*made.source, made.loadDuration, stop);
        made.source->cleanup();
        return result;
    } catch (...) {
        made.source->cleanup();
        throw;
    }
}

DiarizationResult OfflineDiarizerManager::process(const StreamingAudioSampleSource& audioSource,
                                                  double audioLoadingSeconds, std::stop_token stop) {
    config_.validate();
    if (!models_) prepareModels();
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    // This reference is used by both tasks and by the later steps, so initialize and prepareModels
    // must not replace the stored models while a run is in progress.
    const OfflineDiarizerModels& models = *models_;
    // The clock starts after any model loading, which therefore stays out of the post-processing
    // time computed at the end.
    const auto start = Clock::now();

    platform::Channel<SegmentationChunk> stream;
    // Failures inside the run and the caller's stop request share this one source, so both tasks
    // need to watch a single token. The callback forwards the caller's request for as long as this
    // function runs.
    std::stop_source cancel;
    std::stop_callback forward(stop, [&] { cancel.request_stop(); });
    const OfflineDiarizerConfig segmentationConfig = config_;
    const OfflineDiarizerConfig embeddingConfig = config_;

    // Segmentation and embedding each run a team of compute threads; side by side the two teams
    // share the cores the process may use, or they would crowd each other off them. On a single
    // core the embedding waits for the whole segmentation (the stream holds every chunk).
    const int cores = platform::ml::usableCoreCount();
    // Eight usable cores give two teams of 4 threads, and three cores give two teams of 1. A
    // single core also gives 1, but then the tasks take turns instead of overlapping.
    const int teamThreads = std::max(1, cores / 2);
    const bool takeTurns = cores < 2;
    std::latch segmentationEnded(1);

    // The task captures locals of this function by reference. The channel, stop source and latch
    // are declared before the futures, so on every exit they outlive the tasks: destroying a
    // future from std::async waits for its task.
    auto segmentationTask = std::async(std::launch::async, [&] {
        platform::ml::ThreadShare share(teamThreads);
        // Counting down in a destructor releases the latch on an exception as well as on a normal
        // return. Otherwise, on a single core, the embedding task would wait for ever after a
        // failed segmentation.
        struct CountDown {
            std::latch& latch;
            ~CountDown() { latch.count_down(); }
        } countDown{segmentationEnded};
        OfflineSegmentationProcessor processor;
        const auto taskStart = Clock::now();
        try {
            auto handler = [&](const SegmentationChunk& chunk) {
                // A finished channel means the consumer is gone: deliver nothing more.
                return stream.send(chunk) ? SegmentationChunkContinuation::proceed
                                          : SegmentationChunkContinuation::stop;
            };
            SegmentationOutput output = processor.process(audioSource, models.segmentationModel, segmentationConfig,
                                                          handler, cancel.get_token());
            // Finishing the channel tells the consumer that no more chunks will come. The failure
            // path passes the exception along with it, so the consumer does not mistake a broken
            // run for a complete one.
            stream.finish();
            return std::make_pair(std::move(output), offlineDiarizerSecondsSince(taskStart));
        } catch (...) {
            stream.finish(std::current_exception());
            throw;
        }
    });
    auto embeddingTask = std::async(std::launch::async, [&] {
        platform::ml::ThreadShare share(teamThreads);
        if (takeTurns) segmentationEnded.wait();
        try {
            PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
            OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, embeddingConfig);
            const auto taskStart = Clock::now();
            auto embeddings = extractor.extractEmbeddings(audioSource, stream, cancel.get_token());
            return std::make_pair(std::move(embeddings), offlineDiarizerSecondsSince(taskStart));
        } catch (...) {
            stream.finish();  // the producer sees a terminated stream and stops handing over windows
            throw;
        }
    });

    std::pair<SegmentationOutput, double> segmentation;
    std::pair<std::vector<TimedEmbedding>, double> extraction;
    try {
        // Segmentation is collected first. If embedding fails while it runs, the finished channel
        // makes the chunk handler answer stop, so this call can return and the next one rethrows
        // the embedding error.
        segmentation = segmentationTask.get();
        extraction = embeddingTask.get();
    } catch (...) {
        cancel.request_stop();
        stream.finish(std::current_exception());
        // A future is no longer valid once get has been called, even if get threw. The wait
        // therefore applies when segmentation was the one that failed and the embedding task may
        // still be using the locals.
        if (embeddingTask.valid()) embeddingTask.wait();
        throw;
    }
    const double segmentationSeconds = segmentation.second;
    const double embeddingSeconds = extraction.second;
    const std::vector<TimedEmbedding>& embeddings = extraction.first;
    logger_.debug("Segmentation completed in " + platform::formatDecimal(segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings.size()) + " vectors in " +
                  platform::formatDecimal(embeddingSeconds) + "s (async)");
    // From here on there is at least one embedding, which also guarantees a non-empty training set
    // below.
    if (embeddings.empty()) throw OfflineDiarizationError::noSpeechDetected();

    PLDATransform vbxPlda(models.pldaRhoModel, models.pldaPsi);
    std::vector<std::vector<double>> allFeatures, allRho;
    allFeatures.reserve(embeddings.size());
    allRho.reserve(embeddings.size());
    for (const auto& embedding : embeddings) {
        allFeatures.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        allRho.push_back(embedding.rho128);
    }

    const auto clusteringStart = Clock::now();
    const std::vector<size_t> training = selectTrainingEmbeddings(embeddings);
    std::vector<std::vector<double>> trainingFeatures, trainingRho;
    // The training lists are compact: position 1 may stand for embedding 2 when embedding 1 was
    // filtered out. They must be passed on together and not mixed with the full lists.
    for (size_t index : training) {
        trainingFeatures.push_back(allFeatures[index]);
        trainingRho.push_back(allRho[index]);
    }
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(embeddings.size()) +
                  " embeddings (NaN filtered)");
    // Initial clustering is run on two or more vectors; a single one simply gets label 0.
    std::vector<int64_t> initialClusters = trainingFeatures.size() >= 2
                                               ? AHCClustering().cluster(trainingFeatures, config_.clustering.threshold)
                                               : std::vector<int64_t>{0};
    const auto& counts = config_.clustering;
    std::optional<SpeakerCountConstraints> constraints;
    // Without a requested count the constraints stay empty and the speaker number is left to the
    // refinement. The limit passed in is the number of training embeddings, not of all embeddings.
    if (counts.numSpeakers || counts.minSpeakers || counts.maxSpeakers)
        constraints = SpeakerCountConstraints::resolve(static_cast<int64_t>(training.size()), counts.numSpeakers,
                                                       counts.minSpeakers, counts.maxSpeakers);
    const VBxOutput vbx = VBxClustering(config_, vbxPlda)
                              .refineWithConstraints(trainingRho, trainingFeatures, initialClusters, constraints);
    const auto centroids = computeCentroids(trainingFeatures, vbx, initialClusters);
    // Centroids come from the training subset, but every embedding is assigned to one, including
    // those filtered out before, so the result lines up with the extractor's output.
    const auto assignments = assignEmbeddings(allFeatures, centroids);
    const auto chunkAssignments =
        buildChunkAssignments(segmentation.first, embeddings, assignments, static_cast<int64_t>(centroids.size()));
    const double clusteringSeconds = offlineDiarizerSecondsSince(clusteringStart);
    std::map<int64_t, int64_t> histogram;
    for (int64_t a : assignments) ++histogram[a];
    std::string histogramText;
    for (const auto& [index, count] : histogram) {
        if (!histogramText.empty()) histogramText += ", ";
        histogramText += std::to_string(index);
        histogramText += ": ";
        histogramText += std::to_string(count);
    }
    logger_.debug("Clustering completed in " + platform::formatDecimal(clusteringSeconds) + "s with " +
                  std::to_string(centroids.size()) + " centroids (assignment histogram: [" + histogramText + "])");

    OfflineReconstruction reconstruction(config_);
    DiarizationResult result;
    result.segments = reconstruction.buildSegments(segmentation.first, chunkAssignments, centroids);
    // The database is derived from the finished segments, so it has to be built after them.
    result.speakerDatabase = reconstruction.buildSpeakerDatabase(result.segments);

    if (config_.export_.embeddingsPath) {
        // The export is optional: a file that cannot be written must not cost the diarization.
        try {
            exportEmbeddings(embeddings, assignments, *config_.export_.embeddingsPath);
        } catch (const std::exception& error) {
            logger_.error(error.what());
            result.diagnostics.emplace_back(error.what());
        }
    }

    const double elapsed = offlineDiarizerSecondsSince(start);
    // Segmentation and embedding can overlap, so their times may add up to more than the elapsed
    // time. With 10 s elapsed and stages of 8, 7 and 1 s the difference is -6, which is reported
    // as 0.
    double postProcessing = elapsed - segmentationSeconds - embeddingSeconds - clusteringSeconds;
    if (!(postProcessing >= 0)) postProcessing = 0;
    result.timings = PipelineTimings(models.compilationDuration, audioLoadingSeconds, segmentationSeconds,
                                     embeddingSeconds, clusteringSeconds, postProcessing);
    return result;
}

// Returns the positions of embeddings whose values are all finite, since one NaN would spread
// through the sums behind a centroid. If none qualifies, all positions are returned so that
// clustering still has input.
std::vector<size_t> OfflineDiarizerManager::selectTrainingEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings) {
    std::vector<size_t> indices;
    for (size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& values = timedEmbeddings[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float x) { return std::isfinite(x); })) indices.push_back(i);
    }
    if (indices.empty())
        for (size_t i = 0; i < timedEmbeddings.size(); ++i) indices.push_back(i);
    return indices;
}

std::vector<std::vector<double>> OfflineDiarizerManager::computeCentroids(
    const std::vector<std::vector<double>>& trainingEmbeddings, const VBxOutput& vbxOutput,
    const std::vector<int64_t>& initialClusters) {
    // When the refinement adjusted its result, its own centroids are taken as they are.
    // Recomputing them from gamma and pi below would bypass that adjustment.
    if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;
    const size_t dimension = trainingEmbeddings.empty() ? 0 : trainingEmbeddings.front().size();
    std::vector<std::vector<double>> centroids;
    if (!vbxOutput.gamma.empty()) {
        for (size_t k = 0; k < vbxOutput.pi.size(); ++k) {
            // Components with practically no weight are dropped and the rest close up: pi of {0.6,
            // 0, 0.4} yields two centroids, and the third component becomes index 1. Indices after
            // this point refer to centroid positions, not to columns of gamma.
            if (!(vbxOutput.pi[k] > 1e-7)) continue;
            std::vector<double> sum(dimension, 0.0);
            double weight = 0;
            for (size_t t = 0; t < vbxOutput.gamma.size() && t < trainingEmbeddings.size(); ++t) {
                const auto& row = vbxOutput.gamma[t];
                // Each row of gamma belongs to the training embedding at the same position, and
                // its entry k is the weight in the mean. Values 2 and 6 with weights 0.75 and 0.25
                // give (1.5 + 1.5) / 1 = 3.
                const double w = k < row.size() ? row[k] : 0.0;
                if (!(w > 0)) continue;
                weight += w;
                for (size_t d = 0; d < dimension && d < trainingEmbeddings[t].size(); ++d)
                    sum[d] += w * trainingEmbeddings[t][d];
            }
            if (weight > 0)
                for (double& x : sum) x /= weight;
            centroids.push_back(std::move(sum));
        }
    }
    if (centroids.empty()) centroids = computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
    // The last resort is one zero centroid, so the caller has a valid index 0 to assign to.
    if (centroids.empty()) centroids.emplace_back(dimension, 0.0);
    return centroids;
}

std::vector<std::vector<double>> OfflineDiarizerManager::computeCentroidsFromClusters(
    const std::vector<std::vector<double>>& embeddings, const std::vector<int64_t>& clusters) {
    // The ordered map sorts by label, so centroids come out in ascending label order with gaps
    // closed: labels 0 and 3 become positions 0 and 1.
    std::map<int64_t, std::pair<std::vector<double>, int64_t>> sums;
    for (size_t i = 0; i < embeddings.size() && i < clusters.size(); ++i) {
        auto& [sum, count] = sums[clusters[i]];
        if (sum.empty()) sum.assign(embeddings[i].size(), 0.0);
        for (size_t d = 0; d < sum.size() && d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
        ++count;
    }
    std::vector<std::vector<double>> centroids;
    for (auto& [label, entry] : sums) {
        for (double& x : entry.first) x /= static_cast<double>(entry.second);
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

// Picks the centroid with the highest cosine similarity, computed as the dot product of unit
// vectors, so length has no influence. A strict comparison gives ties to the lower index. An
// embedding containing NaN wins no comparison and keeps the initial choice of 0.
std::vector<int64_t> OfflineDiarizerManager::assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                              const std::vector<std::vector<double>>& centroids) {
    std::vector<std::vector<double>> unitCentroids;
    for (const auto& c : centroids) unitCentroids.push_back(unit(c));
    std::vector<int64_t> assignments;
    assignments.reserve(embeddingFeatures.size());
    for (const auto& embedding : embeddingFeatures) {
        const auto e = unit(embedding);
        double best = -std::numeric_limits<double>::infinity();
        int64_t choice = 0;
        for (size_t k = 0; k < unitCentroids.size(); ++k) {
            double score = 0;
            // A size mismatch scores 0 instead of reading past the end of the shorter vector.
            if (!e.empty() && e.size() == unitCentroids[k].size())
                for (size_t d = 0; d < e.size(); ++d) score += e[d] * unitCentroids[k][d];
            if (score > best) {
                best = score;
                choice = static_cast<int64_t>(k);
            }
        }
        assignments.push_back(choice);
    }
    return assignments;
}

std::vector<std::vector<int64_t>> OfflineDiarizerManager::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
    const std::vector<int64_t>& assignments, int64_t clusterCount) {
    // Rows are chunks and columns are the local speakers within a chunk. The value -2 stays
    // wherever no embedding was assigned and cannot be confused with a cluster index, which starts
    // at 0.
    std::vector<std::vector<int64_t>> matrix(
        static_cast<size_t>(std::max<int64_t>(0, segmentation.numChunks)),
        std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(0, segmentation.numSpeakers)), -2));
    for (size_t i = 0; i < timedEmbeddings.size() && i < assignments.size(); ++i) {
        const auto& e = timedEmbeddings[i];
        // Entries outside the matrix or the centroid range are skipped, which keeps the indexing
        // below in bounds. If two embeddings share a chunk and speaker, the later one wins.
        if (e.chunkIndex < 0 || e.chunkIndex >= segmentation.numChunks) continue;
        if (e.speakerIndex < 0 || e.speakerIndex >= segmentation.numSpeakers) continue;
        if (assignments[i] < 0 || assignments[i] >= clusterCount) continue;
        matrix[static_cast<size_t>(e.chunkIndex)][static_cast<size_t>(e.speakerIndex)] = assignments[i];
    }
    return matrix;
}

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<int64_t>& assignments, const std::string& path) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        nlohmann::ordered_json embedding256 = nlohmann::ordered_json::array(), rho128 = nlohmann::ordered_json::array();
        for (float x : e.embedding256) embedding256.push_back(number(x));
        for (double x : e.rho128) rho128.push_back(number(x));
        nlohmann::ordered_json entry;
        entry["chunkIndex"] = e.chunkIndex;
        entry["speakerIndex"] = e.speakerIndex;
        entry["startFrame"] = e.startFrame;
        entry["endFrame"] = e.endFrame;
        entry["startTime"] = number(e.startTime);
        entry["endTime"] = number(e.endTime);
        entry["embedding256"] = std::move(embedding256);
        entry["rho128"] = std::move(rho128);
        entry["cluster"] = i < assignments.size() ? assignments[i] : 0;
        list.push_back(std::move(entry));
    }
    const std::string bytes = list.dump();

    // Written beside the target and renamed into place, so a reader never sees half a file.
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary file sits in the target's folder because rename cannot move a file across file
    // systems. The unique part of the name keeps parallel exports to one path apart.
    const fs::path temporary = folder / ("." + target.filename().string() + "." + platform::makeUUID() + ".tmp");
    auto fail = [&](const std::string& what) {
        // The text is built before the unlink, which may overwrite errno.
        const std::string reason = what + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        throw OfflineDiarizationError::exportFailed(path + " (" + reason + ")");
    };
    // O_EXCL refuses a name that already exists instead of writing into it, and mode 0600 limits
    // the file to its owner. If this fails, no file was created here, so nothing is unlinked.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const std::string reason = std::strerror(errno);
        throw OfflineDiarizationError::exportFailed(path + " (" + reason + ")");
    }
    size_t written = 0;
    while (written < bytes.size()) {
        // A write may accept fewer bytes than asked, so the loop continues from the count reached.
        // An interruption by a signal before any byte was written is retried.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            fail("write");
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a delayed write error on close, so the result is checked before the
    // file takes the target's name.
    if (::close(fd) != 0) fail("close");
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail("rename");
    logger_.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace brenvo
