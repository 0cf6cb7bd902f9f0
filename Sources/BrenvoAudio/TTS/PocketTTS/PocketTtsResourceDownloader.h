#pragma once
// Makes sure everything PocketTTS needs is on disk: the model repository (four compiled models
// and "constants_bin"), the voice-cloning encoder, and single voice prompts.
//
//   std::filesystem::path repo = brenvo::PocketTtsResourceDownloader::ensureModels();   //
//   ~/.cache/brenvoaudio/Models/pocket-tts std::filesystem::path encoder =
//   brenvo::PocketTtsResourceDownloader::ensureMimiEncoder(); brenvo::PocketTtsVoiceData alba =
//   brenvo::PocketTtsResourceDownloader::ensureVoice("alba", repo);
//
// A compiled model counts as present when its description and module files are there, and
// "constants_bin" when its four data files are; anything less (an interrupted download) is
// fetched again. Downloaded files are moved or written into place whole. Encoder paths from the
// hub listing, and voice names, never leave their folders.
// Thread-safety: stateless; the file system and the shared HTTP session are the only shared things.
#include "BrenvoAudio/DownloadProgress.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

class PocketTtsResourceDownloader {
public:
    PocketTtsResourceDownloader() = delete;

    /// <directory or cache root>/Models/pocket-tts, downloading the repository when a required file
    /// is missing. Errors of the repository download pass through.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                              const DownloadProgressHandler& progressHandler = {});
    /// The encoder's compiled-model folder inside the models folder, fetching what is missing.
    static std::filesystem::path ensureMimiEncoder(
        const std::optional<std::filesystem::path>& directory = std::nullopt);
    /// The constants of the models folder (PocketTtsConstantsLoader::load).
    static PocketTtsConstantsBundle ensureConstants(const std::filesystem::path& repoDirectory);
    /// The voice's prompt, downloaded into "constants_bin" when missing.
    static PocketTtsVoiceData ensureVoice(std::string_view voice, const std::filesystem::path& repoDirectory);

    /// Whether a compiled model folder holds the files the model runtime needs.
    static bool isCompiledModelComplete(const std::filesystem::path& modelFolder);

private:
    static std::filesystem::path cacheDirectory();
    static void downloadMimiEncoder(const std::filesystem::path& modelsFolder);
};

}  // namespace brenvo
