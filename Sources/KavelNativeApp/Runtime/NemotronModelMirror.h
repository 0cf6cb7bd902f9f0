#pragma once
// Keeps a local copy of the Nemotron model folder of the model hub
// ("BrenvoInference/nemotron-speech-streaming-en-0.6b-coreml", branch main, folder
// "nemotron_coreml_560ms") in ~/.cache/kavel/models/nemotron-560ms. It lists the folder through
// the hub's tree interface, walks sub-folders depth first and downloads each file that is missing,
// one request at a time, without a token or proxy (the engine's hub variables do not apply).
//
//   kavel::app::NemotronModelMirror mirror;                             // public hub, user cache
//   kavel::app::NemotronModelMirror test({.hubAddress = hub.baseURL(), .cacheDirectory = tmp});
//   std::filesystem::path folder = mirror.ensureModelsDownloaded(progress);
//
// The cache is complete when every file of the last complete listing is present at its recorded
// size (recorded in ".kavel-mirror.json" beside the models) and the encoder's marker file exists;
// then no request is made. Otherwise the folder is listed again and only what is missing is
// fetched, so an interrupted mirror repairs itself; a file already present is kept unless the
// record gives it another size, so models placed by hand stay as they are. A run in which some
// folder's listing was not an array of entries, or held an object without a string "path" and
// "type", is not recorded, so the next load lists again. Only when the listing cannot be had
// (offline, an error answer) is a cache holding the whole model set used without a listing. Only
// 2xx answers count: any other status is a failed download, and nothing lands under the file's
// name. Listed paths are confined to the cache folder ("..", absolute paths and backslashes are
// refused).
// Thread-safety: none; the transcriber calls it under its own serialisation.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kavel::app {

class NemotronModelMirror {
public:
    using ProgressCallback = std::function<void(double fraction, std::optional<std::string> message)>;

    static constexpr std::string_view publicHubAddress = "https://huggingface.co";
    static constexpr std::string_view repository = "BrenvoInference/nemotron-speech-streaming-en-0.6b-coreml";
    static constexpr std::string_view remoteFolder = "nemotron_coreml_560ms";
    static constexpr std::string_view markerFile = "encoder/encoder_int8.mlmodelc/coremldata.bin";
    static constexpr std::string_view progressMessage = "Downloading Nemotron model...";
    /// What the transcriber loads: four compiled models and the vocabulary, below the cache folder.
    static constexpr std::string_view modelFolders[] = {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc",
                                                        "decoder.mlmodelc", "joint.mlmodelc"};
    static constexpr std::string_view vocabularyFile = "tokenizer.json";

    struct Settings {
        /// Base address of the model hub, without a trailing slash.
        std::string hubAddress{publicHubAddress};
        /// Nothing: ~/.cache/kavel/models/nemotron-560ms (computed once per process).
        std::optional<std::filesystem::path> cacheDirectory{};
    };

    NemotronModelMirror();
    explicit NemotronModelMirror(Settings settings);

    /// ~/.cache/kavel/models/nemotron-560ms, created with its parents on first use (a failure to
    /// create is ignored; the download then reports it).
    static std::filesystem::path defaultCacheDirectory();

    /// The cache folder, complete. Progress: 0.0 when a download starts, then min(files / 50, 0.95)
    /// after each downloaded file, always with the progress message; never called when the cache is
    /// complete. Throws the network's, the file system's or the JSON parser's error, or
    /// NemotronStreamingTranscriber::TranscriberError::downloadFailed for a non-2xx answer or an
    /// unsafe listed path, unless the cache already holds the whole model set. A stop request ends
    /// a request at once (a partial file removed) with platform::CancellationError.
    std::filesystem::path ensureModelsDownloaded(const ProgressCallback& progress = {}, std::stop_token stop = {});

    const Settings& settings() const { return settings_; }
    std::filesystem::path cacheDirectory() const;
    /// The listing address of a repository folder path ("nemotron_coreml_560ms/encoder").
    std::string listingAddress(std::string_view remotePath) const;
    /// The download address of a repository file path.
    std::string fileAddress(std::string_view remotePath) const;

private:
    Settings settings_;
};

}  // namespace kavel::app
