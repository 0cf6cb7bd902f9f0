/*
 * Keeps one loaded recogniser and runs WAV files through it, with separate locks for loading,
 * recognising and the shared state. A load downloads and builds its manager outside the state lock
 * and swaps it in as the last step. A recognition first takes its own reference to the current
 * manager and only then waits for its turn.
 */
#include "KavelNativeApp/Runtime/BrenvoAudioTranscriber.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "Platform/Core/CancellationError.h"

namespace kavel::app {

BrenvoAudioTranscriber::BrenvoAudioTranscriber(std::shared_ptr<platform::MainExecutor> mainQueue)
    : mainQueue_(std::move(mainQueue)) {}

void BrenvoAudioTranscriber::loadModels(brenvo::AsrModelVersion version, const ProgressCallback& progress,
                                        std::stop_token stop) {
    std::lock_guard load(loadMutex_);
    {
        std::lock_guard state(stateMutex_);
        if (loadedVersion_ == version && asrManager_) return;
    }
    const char* versionName = version == brenvo::AsrModelVersion::v2 ? "v2" : "v3";
    runtimeLog::line(std::string("[brenvoaudio] downloading/loading models (version: ") + versionName + ")...");
    postProgress(mainQueue_, progress, 0.0, "Preparing Kavel...");

    // Both calls below share this handler, so a report from either carries the download text.
    const brenvo::DownloadProgressHandler handler = [this, progress](const brenvo::DownloadProgress& report) {
        postProgress(mainQueue_, progress, report.fractionCompleted, "Downloading Kavel...");
    };
    const std::filesystem::path folder = brenvo::AsrModels::download(std::nullopt, false, version, handler, stop);
    const brenvo::AsrModels models = brenvo::AsrModels::load(folder, std::nullopt, version, handler, stop);
    postProgress(mainQueue_, progress, 0.97, "Loading Kavel...");

    auto manager = std::make_shared<brenvo::AsrManager>(brenvo::ASRConfig::defaultConfig());
    manager->initialize(models);
    {
        std::lock_guard state(stateMutex_);
        // The stop is checked under the same lock as the swap. Throwing here leaves the earlier
        // manager and its version in place as a matching pair.
        platform::throwIfCancelled(stop);
        asrManager_ = std::move(manager);
        loadedVersion_ = version;
    }
    postProgress(mainQueue_, progress, 1.0, "Kavel ready");
    runtimeLog::line("[brenvoaudio] models ready");
}

brenvo::ASRResult BrenvoAudioTranscriber::transcribe(const std::filesystem::path& wavURL) {
    // This reference keeps the manager alive until the recognition ends, even if a shutdown or a
    // newer load drops the member meanwhile. A request that queues below still uses the manager it
    // picked up here.
    std::shared_ptr<brenvo::AsrManager> manager;
    {
        std::lock_guard state(stateMutex_);
        manager = asrManager_;
    }
    if (!manager) throw TranscriberError::notLoaded();
    std::lock_guard recognition(recognitionMutex_);
    return manager->transcribe(wavURL, brenvo::AudioSource::system);
}

void BrenvoAudioTranscriber::shutdown() {
    // Only the state lock is taken, so this does not wait for a recognition under way.
    std::lock_guard state(stateMutex_);
    asrManager_.reset();
    loadedVersion_.reset();
}

bool BrenvoAudioTranscriber::isLoaded() const {
    std::lock_guard state(stateMutex_);
    return asrManager_ != nullptr;
}

std::optional<brenvo::AsrModelVersion> BrenvoAudioTranscriber::loadedVersion() const {
    std::lock_guard state(stateMutex_);
    return loadedVersion_;
}

}  // namespace kavel::app
