/*
 * Keeps one loaded model set and a map of running recognisers keyed by audio source. Two mutexes
 * split the work: operationMutex_ is held across slow steps such as loading, starting and
 * cancelling, while mutex_ is held just long enough to touch the fields. Lookups therefore do not
 * wait for a model load. Where both are needed, operationMutex_ is taken first, and reversing that
 * order could deadlock.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingAsrSession.h"

#include "BrenvoAudio/ASR/Streaming/StreamingAsrError.h"

namespace brenvo {

StreamingAsrSession::StreamingAsrSession() {
    logger_.info("Created new StreamingAsrSession");
}

void StreamingAsrSession::initialize() {
    std::lock_guard operation(operationMutex_);
    initializeLocked();
}

// The caller must already hold operationMutex_. createStream calls this rather than initialize()
// because std::mutex cannot be locked twice by one thread.
void StreamingAsrSession::initializeLocked() {
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    // Runs without mutex_, and a throw leaves loadedModels_ empty, so the next call tries the load
    // again.
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
    AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
    {
        std::lock_guard lock(mutex_);
        loadedModels_ = std::move(models);
    }
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<StreamingAsrManager> StreamingAsrSession::createStream(AudioSource source,
                                                                       const StreamingAsrConfig& config) {
    std::lock_guard operation(operationMutex_);
    const std::string name(audioSourceName(source));
    if (auto existing = getStream(source)) {
        logger_.warning("Stream already exists for source: " + name + ". Returning existing stream.");
        return existing;
    }
    if (!hasLoadedModels()) initializeLocked();
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        models = loadedModels_;
    }
    if (!models) throw StreamingAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + name);
    auto manager = std::make_shared<StreamingAsrManager>(config);
    // Started before it enters the map: if start throws, no entry remains and a later call builds
    // a new manager.
    manager->start(*models, source);
    std::lock_guard lock(mutex_);
    streams_[source] = manager;
    return manager;
}

std::shared_ptr<StreamingAsrManager> StreamingAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void StreamingAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    // Erasing drops only the map's reference. A later createStream for this source makes a second
    // manager even if someone still runs the old one.
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + std::string(audioSourceName(source)));
}

StreamingAsrSession::Streams StreamingAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

bool StreamingAsrSession::hasLoadedModels() const {
    std::lock_guard lock(mutex_);
    return loadedModels_.has_value();
}

void StreamingAsrSession::cleanup() {
    std::lock_guard operation(operationMutex_);
    logger_.info("Cleaning up StreamingAsrSession...");
    Streams streams;
    {
        std::lock_guard lock(mutex_);
        // Emptying the map first lets the cancelling below run without mutex_, and getStream
        // already finds nothing by then.
        streams.swap(streams_);
        loadedModels_.reset();
    }
    for (const auto& [source, manager] : streams) {
        manager->cancel();
        logger_.info("Cancelled stream for source: " + std::string(audioSourceName(source)));
    }
    logger_.info("StreamingAsrSession cleanup complete");
}

}  // namespace brenvo
