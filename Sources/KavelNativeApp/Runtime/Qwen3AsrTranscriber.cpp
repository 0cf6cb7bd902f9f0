/*
 * Downloads and loads the int8 Qwen3 speech model, warms it up, and then transcribes whole sample
 * buffers with their elapsed time. The manager is a shared pointer guarded by a mutex that is held
 * only to read, set or clear it, not during inference. A running transcription keeps its own
 * reference, so shutdown need not wait for it.
 */
#include "KavelNativeApp/Runtime/Qwen3AsrTranscriber.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrModels.h"
#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "Platform/Core/CancellationError.h"

#include <chrono>

namespace kavel::app {

Qwen3AsrTranscriber::Qwen3AsrTranscriber(std::shared_ptr<platform::MainExecutor> mainQueue)
    : mainQueue_(std::move(mainQueue)) {}

void Qwen3AsrTranscriber::loadModels(const ProgressCallback& progress, std::stop_token stop) {
    if (isLoaded()) {
        // Called directly on the caller's thread, whereas the later reports go through
        // postProgress with mainQueue_.
        if (progress) progress(1.0, "Kavel ready");
        return;
    }
    runtimeLog::line("[qwen3-asr] downloading/loading models...");
    const auto folder = brenvo::Qwen3AsrModels::download(
        brenvo::Qwen3AsrVariant::int8, std::nullopt, false,
        [this, progress](const brenvo::DownloadProgress& report) {
            postProgress(mainQueue_, progress, report.fractionCompleted, "Downloading Kavel...");
        },
        stop);
    auto manager = std::make_shared<brenvo::Qwen3AsrManager>();
    // The manager stays local until it has loaded, so a failure here leaves manager_ untouched.
    manager->loadModels(folder, platform::ml::ComputeUnits::all);
    {
        std::lock_guard lock(mutex_);
        // Last check before publishing. Once manager_ is set, isLoaded is true and requests are
        // accepted, even while the warm-up still runs.
        platform::throwIfCancelled(stop);
        manager_ = manager;
    }
    runtimeLog::line("[qwen3-asr] models loaded, running warmup inference...");
    postProgress(mainQueue_, progress, 1.0, "Warming up Kavel...");
    try {
        (void)manager->transcribe(std::vector<float>(16000, 0.0f), std::optional<std::string>{}, maxNewTokens);
    } catch (const std::exception&) {
        // The warm-up only prepares the models; a real request reports its own errors.
    }
    runtimeLog::line("[qwen3-asr] warmup complete, ready");
    postProgress(mainQueue_, progress, 1.0, "Kavel ready");
}

TimedTranscription Qwen3AsrTranscriber::transcribe(const std::vector<float>& audioSamples, bool multilingual) {
    std::shared_ptr<brenvo::Qwen3AsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        manager = manager_;
    }
    if (!manager) throw TranscriberError::notLoaded();
    const auto started = std::chrono::steady_clock::now();
    // An empty optional names no language; otherwise "en" is passed.
    const std::optional<std::string> language =
        multilingual ? std::optional<std::string>{} : std::optional<std::string>{"en"};
    std::string text = manager->transcribe(audioSamples, language, maxNewTokens);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    return {std::move(text), elapsed.count()};
}

void Qwen3AsrTranscriber::shutdown() {
    std::lock_guard lock(mutex_);
    // Drops only this object's reference; the manager lives on until a transcription still using
    // it returns.
    manager_.reset();
}

bool Qwen3AsrTranscriber::isLoaded() const {
    std::lock_guard lock(mutex_);
    return manager_ != nullptr;
}

}  // namespace kavel::app
