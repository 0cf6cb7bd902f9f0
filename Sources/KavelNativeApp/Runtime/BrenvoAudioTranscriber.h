#pragma once
// The speech engine's Parakeet TDT recogniser as the application uses it: one version (v2
// English, v3 multilingual) downloaded and loaded with progress, then WAV files recognised with
// the `system` decoder state.
//
//   kavel::app::BrenvoAudioTranscriber parakeet(mainExecutor);
//   parakeet.loadModels(brenvo::AsrModelVersion::v2, progress);   // (0.0 "Preparing Kavel...") … (1.0 "Kavel ready")
//   brenvo::ASRResult r = parakeet.transcribe("dictation.wav");
//
// Progress reports are posted to the main executor (called directly when none is given).
// Thread-safety: all operations may be called from any thread. Recognitions run one at a time:
// the engine keeps one decoder state per source and every request uses the same one, so two
// overlapping requests would corrupt each other; they queue instead. A load runs beside a
// recognition of the version loaded before, and replaces it only when it succeeds.
#include "BrenvoAudio/ASR/ASRResult.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/AsrModels.h"
#include "KavelNativeApp/Runtime/TranscriptionProgress.h"
#include "Platform/Core/LocalizedError.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kavel::app {

class BrenvoAudioTranscriber {
public:
    class TranscriberError : public platform::LocalizedError {
    public:
        enum class Case { notLoaded };
        static TranscriberError notLoaded() { return TranscriberError(Case::notLoaded); }
        Case errorCase() const { return case_; }
        bool operator==(const TranscriberError& other) const { return case_ == other.case_; }

    private:
        explicit TranscriberError(Case errorCase)
            : LocalizedError("BrenvoAudio models not loaded. Call loadModels() first."), case_(errorCase) {}
        Case case_;
    };

    explicit BrenvoAudioTranscriber(std::shared_ptr<platform::MainExecutor> mainQueue = nullptr);

    /// Returns at once when this version is loaded. Errors of download, load and initialisation
    /// pass unchanged and leave the earlier version loaded. A stop request ends a download at
    /// once (its partial file removed) and keeps what loaded from being installed:
    /// platform::CancellationError.
    void loadModels(brenvo::AsrModelVersion version, const ProgressCallback& progress = {}, std::stop_token stop = {});
    /// Throws TranscriberError::notLoaded, or the engine's errors unchanged.
    brenvo::ASRResult transcribe(const std::filesystem::path& wavURL);
    /// Drops the recogniser and the loaded version.
    void shutdown();

    bool isLoaded() const;
    std::optional<brenvo::AsrModelVersion> loadedVersion() const;

private:
    std::shared_ptr<platform::MainExecutor> mainQueue_;
    mutable std::mutex stateMutex_;  // guards the two fields below, held only briefly
    std::shared_ptr<brenvo::AsrManager> asrManager_;
    std::optional<brenvo::AsrModelVersion> loadedVersion_;
    std::mutex loadMutex_;         // one load at a time; a second waits and then finds it loaded
    std::mutex recognitionMutex_;  // one recognition at a time (shared decoder state)
};

}  // namespace kavel::app
