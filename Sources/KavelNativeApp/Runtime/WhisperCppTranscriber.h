#pragma once
// The whisper.cpp backend: GGML model files of a fixed table fetched from the model hub into
// ~/.cache/kavel/models, checked for size, loaded into one context, and 16-bit WAV files in the
// application's own format recognised with the language detected.
//
//   kavel::app::WhisperCppTranscriber whisper;        // or ({.hubAddress = hub.baseURL(), .modelsDirectory = dir})
//   whisper.loadModel("ggml-small.en", progress);     // (0.0 "Downloading …") … (0.95 "Loading model...")
//   auto result = whisper.transcribe("chunk.wav");    // text "Hello world.", seconds, timed segments
//
// Only the names of the table load (with or without ".bin"): a name is never turned into a
// path of its own. Downloads send no token and ignore the engine's base-address and proxy
// settings; only a 2xx answer is kept. A file placed in the cache folder by hand under a table
// file name is loaded without a download. Progress is reported directly from the calling thread.
// Thread-safety: all operations may be called from any thread. Recognitions queue on the loaded
// context and run one at a time; a second request waits for the first instead of failing.
#include "KavelNativeApp/Runtime/SpeechTranscriptionResult.h"
#include "KavelNativeApp/Runtime/TranscriptionProgress.h"
#include "KavelNativeApp/Runtime/WhisperContext.h"
#include "Platform/Core/LocalizedError.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kavel::app {

class WhisperCppTranscriber {
public:
    static constexpr std::uintmax_t minimumModelSize = 10'000'000;
    static constexpr double downloadProgressScale = 0.9;
    static constexpr double loadProgress = 0.95;
    /// The variables that point the application at another hub or mirror, and another owner account.
    static constexpr const char* hubAddressVariable = "KAVEL_WHISPER_HUB_URL";
    static constexpr const char* repositoryOwnerVariable = "KAVEL_WHISPER_REPOSITORY_OWNER";

    class TranscriberError : public platform::LocalizedError {
    public:
        enum class Case { modelDownloadFailed, modelLoadFailed, audioLoadFailed, notLoaded };
        static TranscriberError modelDownloadFailed(const std::string& message) {
            return {Case::modelDownloadFailed, message, "Model download failed: " + message};
        }
        static TranscriberError modelLoadFailed(const std::string& message) {
            return {Case::modelLoadFailed, message, "Model load failed: " + message};
        }
        static TranscriberError audioLoadFailed(const std::string& message) {
            return {Case::audioLoadFailed, message, "Audio load failed: " + message};
        }
        static TranscriberError notLoaded() { return {Case::notLoaded, "", "Whisper model not loaded."}; }
        Case errorCase() const { return case_; }
        const std::string& message() const { return message_; }

    private:
        TranscriberError(Case errorCase, std::string message, const std::string& description)
            : LocalizedError(description), case_(errorCase), message_(std::move(message)) {}
        Case case_;
        std::string message_;
    };

    struct Settings {
        /// The model hub's base address, without a trailing slash.
        std::string hubAddress = "https://huggingface.co";
        /// The account that publishes the "whisper.cpp" model repository.
        std::string repositoryOwner = "ggerganov";
        /// Nothing: ~/.cache/kavel/models.
        std::optional<std::filesystem::path> modelsDirectory;
    };

    /// The recognised text (segments joined, trimmed), the seconds of recognition alone and
    /// whisper's own segments (seconds from the start of the file).
    struct Transcription {
        std::string text;
        double processingTime = 0;
        std::vector<SpeechSegment> segments;
    };

    /// The defaults, with the two variables above applied when set and not empty.
    static Settings settingsFromEnvironment();

    /// Model name → file name of the table ("ggml-small.en" → "ggml-small.en.bin").
    static const std::map<std::string, std::string>& modelFiles();

    WhisperCppTranscriber();
    explicit WhisperCppTranscriber(Settings settings);

    /// Fetches the model when it is not in the cache, checks its size and loads it. Returns at once
    /// when that file is loaded. Throws TranscriberError (unknown name, a non-2xx answer, small file,
    /// unreadable model, a model file that does not open, which is kept; missing CPU code, found
    /// before anything is fetched), or the network's and file system's errors; the earlier model
    /// then stays loaded.
    /// A stop request ends a download at once (its partial file removed) and keeps a downloaded
    /// file from loading: platform::CancellationError. A load that a shutdown() overtook installs
    /// nothing and ends with the same error.
    void loadModel(const std::string& modelName, const ProgressCallback& progress = {}, std::stop_token stop = {});
    /// As loadModel, but when `modelName`'s file is not in the cache, or is there and does not
    /// load (it is then deleted), and the file of one of `standIns` is (the first that loads),
    /// that one is loaded at once and `modelName` is fetched on a thread of its own without
    /// progress reports. Once its file is complete and loads, later recognitions use it (logged
    /// as the switch); a failed fetch is logged and the stand-in stays.
    /// `stop` ends the wait for a download or load of this call, as for loadModel; the background
    /// fetch ends with shutdown(), and after a shutdown during this call none starts.
    void loadModelOrStandIn(const std::string& modelName, const std::vector<std::string>& standIns,
                            const ProgressCallback& progress = {}, std::stop_token stop = {});
    /// Throws notLoaded, the file system's read error, audioLoadFailed("WAV file too small") for a
    /// file of 44 bytes or fewer, or the context's error.
    Transcription transcribe(const std::filesystem::path& wavURL);
    /// Ends a background fetch (its partial file is removed), frees the context and forgets the
    /// loaded path; a load under way then installs nothing.
    void shutdown();

    std::optional<std::filesystem::path> loadedModelPath() const;
    std::filesystem::path modelsDirectory() const;
    /// "<hub>/<owner>/whisper.cpp/resolve/main/<file>".
    std::string downloadAddress(const std::string& fileName) const;

private:
    std::filesystem::path ensureModelDownloaded(const std::string& modelName, const ProgressCallback& progress,
                                                const std::stop_token& stop);
    void fetchInBackground(const std::string& modelName, const std::string& standIn, std::uint64_t generation);
    void fetchAndSwitch(const std::string& modelName, const std::string& standIn, std::stop_token stop);

    Settings settings_;
    mutable std::mutex stateMutex_;  // guards the three fields below, held only briefly
    std::shared_ptr<WhisperContext> whisper_;
    std::optional<std::filesystem::path> loadedModelPath_;
    std::uint64_t generation_ = 0;  // counts shutdowns: a load begun before one installs nothing
    std::mutex loadMutex_;
    std::mutex fetchMutex_;  // guards the two fields below
    bool fetching_ = false;
    std::jthread backgroundFetch_;  // last: stopped and joined before the rest goes
};

}  // namespace kavel::app
