#pragma once
// The speech engine's Qwen3 ASR recogniser as the application uses it: the int8 model set on all
// compute units, warmed with one second of silence, then 16 kHz buffers recognised in English
// (or with the language detected when multilingual), at most 512 new tokens each.
//
//   kavel::app::Qwen3AsrTranscriber qwen(mainExecutor);
//   qwen.loadModels(progress);                    // … (1.0 "Warming up Kavel...") (1.0 "Kavel ready")
//   auto [text, seconds] = qwen.transcribe(samples, /*multilingual*/ false);
//
// Progress of a load is posted to the main executor; the "already loaded" report is made directly.
// Thread-safety: all operations may be called from any thread; the engine's recogniser serialises
// its own work.
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrManager.h"
#include "KavelNativeApp/Runtime/TranscriptionProgress.h"
#include "Platform/Core/LocalizedError.h"

#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kavel::app {

class Qwen3AsrTranscriber {
public:
    static constexpr int maxNewTokens = 512;

    class TranscriberError : public platform::LocalizedError {
    public:
        enum class Case { notLoaded };
        static TranscriberError notLoaded() { return TranscriberError(Case::notLoaded); }
        Case errorCase() const { return case_; }

    private:
        explicit TranscriberError(Case errorCase)
            : LocalizedError("Qwen3 ASR models not loaded. Call loadModels() first."), case_(errorCase) {}
        Case case_;
    };

    explicit Qwen3AsrTranscriber(std::shared_ptr<platform::MainExecutor> mainQueue = nullptr);

    /// Downloads when needed, loads and warms up. Download and load errors pass unchanged; a
    /// warm-up failure is ignored (the recogniser is loaded by then). A stop request ends a
    /// download at once and keeps what loaded from being installed: platform::CancellationError.
    void loadModels(const ProgressCallback& progress = {}, std::stop_token stop = {});
    /// The recogniser's text unchanged and the seconds of the recogniser call. Throws notLoaded or
    /// the engine's errors.
    TimedTranscription transcribe(const std::vector<float>& audioSamples, bool multilingual);
    void shutdown();
    bool isLoaded() const;

private:
    std::shared_ptr<platform::MainExecutor> mainQueue_;
    mutable std::mutex mutex_;  // guards manager_, held only briefly
    std::shared_ptr<brenvo::Qwen3AsrManager> manager_;
};

}  // namespace kavel::app
