#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "KavelNativeApp/Runtime/RuntimeText.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/WavPieces.h"
#include "KavelNativeApp/Runtime/WhisperCpuCode.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Environment.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Core/StandardDirectories.h"
#include "Platform/Log/UnifiedLog.h"
#include "Platform/Net/HttpSession.h"
#include "Platform/Net/Url.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace kavel::app {
namespace fs = std::filesystem;

namespace {

fs::path defaultModelsDirectory() {
    static const fs::path directory = [] {
        fs::path path = platform::cachesDirectory() / "kavel" / "models";
        std::error_code ignored;
        fs::create_directories(path, ignored);
        return path;
    }();
    return directory;
}

std::string tableKey(std::string name) {
    for (std::size_t at = name.find(".bin"); at != std::string::npos; at = name.find(".bin")) name.erase(at, 4);
    return name;
}

}  // namespace

const std::map<std::string, std::string>& WhisperCppTranscriber::modelFiles() {
    static const std::map<std::string, std::string> files{
        {"ggml-small.en", "ggml-small.en.bin"},
        {"ggml-small.en-q5_1", "ggml-small.en-q5_1.bin"},
        {"ggml-medium.en", "ggml-medium.en.bin"},
        {"ggml-large-v3-turbo", "ggml-large-v3-turbo.bin"},
        {"ggml-large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin"},
    };
    return files;
}

WhisperCppTranscriber::Settings WhisperCppTranscriber::settingsFromEnvironment() {
    Settings settings;
    if (auto hub = platform::environmentValue(hubAddressVariable); hub && !hub->empty()) {
        while (hub->size() > 1 && hub->back() == '/') hub->pop_back();
        settings.hubAddress = *hub;
    }
    if (auto owner = platform::environmentValue(repositoryOwnerVariable); owner && !owner->empty())
        settings.repositoryOwner = *owner;
    return settings;
}

WhisperCppTranscriber::WhisperCppTranscriber() : WhisperCppTranscriber(Settings{}) {}

WhisperCppTranscriber::WhisperCppTranscriber(Settings settings) : settings_(std::move(settings)) {
    if (settings_.modelsDirectory) {
        std::error_code ignored;
        fs::create_directories(*settings_.modelsDirectory, ignored);
    }
}

fs::path WhisperCppTranscriber::modelsDirectory() const {
    return settings_.modelsDirectory ? *settings_.modelsDirectory : defaultModelsDirectory();
}

std::string WhisperCppTranscriber::downloadAddress(const std::string& fileName) const {
    return settings_.hubAddress + "/" + settings_.repositoryOwner + "/whisper.cpp/resolve/main/" + fileName;
}

fs::path WhisperCppTranscriber::ensureModelDownloaded(const std::string& modelName, const ProgressCallback& progress,
                                                      const std::stop_token& stop) {
    // The name comes from the settings file: only names of the table become paths.
    const auto entry = modelFiles().find(tableKey(modelName));
    if (entry == modelFiles().end()) throw TranscriberError::modelDownloadFailed("Unknown model: " + modelName);
    const fs::path localPath = modelsDirectory() / entry->second;
    std::error_code error;
    if (fs::exists(fs::symlink_status(localPath, error))) return localPath;

    runtimeLog::line("[whisper.cpp] downloading " + modelName + " from HuggingFace...");
    const std::string message = "Downloading " + modelName + "...";
    if (progress) progress(0.0, message);

    const fs::path partial = platform::createPrivateFile(modelsDirectory(), ".", ".download");
    try {
        const platform::HttpSession session;
        platform::HttpRequest request;
        request.url = downloadAddress(entry->second);
        const platform::HttpResponse response = session.download(
            request, partial,
            [&](int64_t written, int64_t expected) {
                // A server may send more than it announced; the bar never passes the download's share.
                if (expected > 0 && progress) {
                    const double fraction = std::min(1.0, static_cast<double>(written) / static_cast<double>(expected));
                    progress(fraction * downloadProgressScale, message);
                }
            },
            stop);
        // An error page is no model: it must not land under the model's name.
        if (!response.isSuccess()) {
            throw TranscriberError::modelDownloadFailed("HTTP " + std::to_string(response.statusCode) + " for " +
                                                        platform::Url::removingCredentials(request.url));
        }
        fs::rename(partial, localPath);
    } catch (...) {
        fs::remove(partial, error);
        throw;
    }
    runtimeLog::line("[whisper.cpp] download complete: " + localPath.string());
    return localPath;
}

void WhisperCppTranscriber::loadModel(const std::string& modelName, const ProgressCallback& progress,
                                      std::stop_token stop) {
    std::lock_guard load(loadMutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard state(stateMutex_);
        generation = generation_;
    }
    // CPU code that is missing is the build's fault, not the model file's: the file stays, and no
    // model is fetched that could not run.
    try {
        WhisperCpuCode::load();
    } catch (const std::exception& failure) {
        throw TranscriberError::modelLoadFailed(failure.what());
    }
    const fs::path path = ensureModelDownloaded(modelName, progress, stop);
    platform::throwIfCancelled(stop);
    {
        std::lock_guard state(stateMutex_);
        if (loadedModelPath_ == path && whisper_) return;
    }
    std::error_code error;
    std::uintmax_t size = fs::file_size(path, error);
    if (error) size = 0;
    if (size < minimumModelSize) {
        fs::remove(path, error);
        throw TranscriberError::modelDownloadFailed("Downloaded file is too small (" + std::to_string(size) +
                                                    " bytes), likely corrupted. Deleted \xE2\x80\x94 try again.");
    }
    runtimeLog::line("[whisper.cpp] loading model: " + modelName + " (" + std::to_string(size / 1'000'000) + "MB)...");
    if (progress) progress(loadProgress, "Loading model...");
    std::shared_ptr<WhisperContext> context;
    try {
        context = WhisperContext::fromFile(path, stop);
    } catch (const platform::CancellationError&) {
        throw;  // the file is whole: only its read was stopped
    } catch (const std::system_error& failure) {
        // The file did not open (its permissions, no free descriptor): its content is not at fault,
        // and a file placed by hand is the user's.
        throw TranscriberError::modelLoadFailed(failure.what());
    } catch (const std::exception& failure) {
        // A file that passed the size check but is no model would fail every time: fetch it anew.
        fs::remove(path, error);
        throw TranscriberError::modelLoadFailed(std::string(failure.what()) + ". Deleted \xE2\x80\x94 try again.");
    }
    {
        std::lock_guard state(stateMutex_);
        // A shutdown during the load has released the engine, and it stays released: the context
        // is freed here, once the lock is given back.
        if (generation_ != generation || stop.stop_requested()) throw platform::CancellationError();
        whisper_ = std::move(context);
        loadedModelPath_ = path;
    }
    runtimeLog::line("[whisper.cpp] model ready");
}

void WhisperCppTranscriber::loadModelOrStandIn(const std::string& modelName, const std::vector<std::string>& standIns,
                                               const ProgressCallback& progress, std::stop_token stop) {
    std::uint64_t generation = 0;
    {
        std::lock_guard state(stateMutex_);
        generation = generation_;
    }
    const auto onDisk = [this](const std::string& name) {
        const auto entry = modelFiles().find(tableKey(name));
        std::error_code error;
        return entry != modelFiles().end() && fs::exists(fs::symlink_status(modelsDirectory() / entry->second, error));
    };
    // A file that dictates today keeps dictating while the wanted one is fetched: the download
    // must not be the reason nothing works, least of all without a network.
    const auto dictateWithStandIn = [&] {
        for (const std::string& standIn : standIns) {
            if (!onDisk(standIn)) continue;
            try {
                loadModel(standIn, progress, stop);
            } catch (const platform::CancellationError&) {
                throw;
            } catch (const std::exception& failure) {
                runtimeLog::line("[whisper.cpp] " + standIn + " did not load: " + failure.what());
                continue;
            }
            runtimeLog::line("[whisper.cpp] dictating with " + standIn + " while " + modelName +
                             " downloads in the background");
            fetchInBackground(modelName, standIn, generation);
            return true;
        }
        return false;
    };
    if (!modelFiles().contains(tableKey(modelName))) {
        loadModel(modelName, progress, stop);
        return;
    }
    if (!onDisk(modelName)) {
        if (!dictateWithStandIn()) loadModel(modelName, progress, stop);
        return;
    }
    try {
        loadModel(modelName, progress, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        // A damaged file is deleted by its failed load: then it is as if it had never been there.
        if (onDisk(modelName)) throw;
        runtimeLog::line("[whisper.cpp] " + modelName + " did not load: " + failure.what());
        if (!dictateWithStandIn()) throw;
    }
}

void WhisperCppTranscriber::fetchInBackground(const std::string& modelName, const std::string& standIn,
                                              std::uint64_t generation) {
    std::lock_guard fetch(fetchMutex_);
    if (fetching_) return;
    {
        // A shutdown since the stand-in's load: nothing may be fetched or installed any more.
        std::lock_guard state(stateMutex_);
        if (generation_ != generation) {
            platform::UnifiedLog::emit(
                runtimeLog::subsystem, runtimeLog::category, platform::LogType::info,
                "[whisper.cpp] background download of " + modelName + " not started: the engine shut down");
            return;
        }
    }
    if (backgroundFetch_.joinable()) backgroundFetch_.join();  // an earlier fetch that has ended
    fetching_ = true;
    backgroundFetch_ = std::jthread([this, modelName, standIn](std::stop_token stop) {
        fetchAndSwitch(modelName, standIn, stop);
        std::lock_guard done(fetchMutex_);
        fetching_ = false;
    });
}

void WhisperCppTranscriber::fetchAndSwitch(const std::string& modelName, const std::string& standIn,
                                           std::stop_token stop) {
    try {
        // No progress: readiness is the loaded stand-in's, and a ready engine must not look busy.
        ensureModelDownloaded(modelName, {}, stop);
        if (stop.stop_requested()) return;
        // Loading checks the file (its size, and whisper.cpp reads every tensor) and replaces the
        // context; recognitions under way finish on the stand-in.
        loadModel(modelName, {}, stop);
        runtimeLog::line("[whisper.cpp] switched from " + standIn + " to " + modelName +
                         ": download complete and verified, later dictations use it");
    } catch (const platform::CancellationError&) {
        // Shutting down: the partial file is gone, and the stand-in stays on disk for the next start.
        // Only in the system log: a quit's last line on the terminal stays the teardown's own.
        platform::UnifiedLog::emit(
            runtimeLog::subsystem, runtimeLog::category, platform::LogType::info,
            "[whisper.cpp] background download of " + modelName + " stopped: the engine shut down");
    } catch (const std::exception& failure) {
        runtimeLog::line("[whisper.cpp] background download of " + modelName + " failed (" + failure.what() +
                         "); dictation stays on " + standIn);
    }
}

WhisperCppTranscriber::Transcription WhisperCppTranscriber::transcribe(const fs::path& wavURL) {
    std::shared_ptr<WhisperContext> context;
    {
        std::lock_guard state(stateMutex_);
        context = whisper_;
    }
    if (!context) throw TranscriberError::notLoaded();
    // A meeting's whole system audio is recognised a piece at a time: no buffer of whisper's, nor
    // of ours, takes the meeting's size.
    WavPieces pieces(wavURL);
    if (pieces.fileBytes() <= TemporaryWav::headerSize) throw TranscriberError::audioLoadFailed("WAV file too small");
    if (pieces.sampleCount() == 0) throw std::invalid_argument("No audio samples to transcribe");

    const auto started = std::chrono::steady_clock::now();
    Transcription result;
    std::string joined;
    while (const auto piece = pieces.next()) {
        const double offset = static_cast<double>(piece->startSample) / TemporaryWav::sampleRate;
        for (const auto& segment : context->full(piece->samples)) {
            joined += segment.text;
            result.segments.push_back({offset + static_cast<double>(segment.startMilliseconds) / 1000.0,
                                       offset + static_cast<double>(segment.endMilliseconds) / 1000.0, segment.text});
        }
    }
    result.text = text::trimWhitespaceAndNewlines(joined);
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

void WhisperCppTranscriber::shutdown() {
    // Both under the fetch's lock, so that a fetch starts either before the stop request or not at all.
    std::lock_guard fetch(fetchMutex_);
    backgroundFetch_.request_stop();
    std::lock_guard state(stateMutex_);
    ++generation_;
    // A recognition under way holds the context too: it ends now instead of keeping the quit waiting.
    if (whisper_) whisper_->abort();
    whisper_.reset();
    loadedModelPath_.reset();
}

std::optional<fs::path> WhisperCppTranscriber::loadedModelPath() const {
    std::lock_guard state(stateMutex_);
    return loadedModelPath_;
}

}  // namespace kavel::app
