/*
 * Fetches single Kokoro files by name and keeps them below the cache directory, with the disk as
 * the one record of what is already there. Each entry point checks the name before it builds a
 * path or address from it. ensureLexiconFile leaves the transfer and the storing to
 * AssetDownloader, while ensureVoiceEmbedding takes the bytes from downloadVoiceEmbedding and
 * writes them itself.
 */
#include "BrenvoAudio/TTS/Kokoro/TtsResourceDownloader.h"

#include "BrenvoAudio/AssetDownloader.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/ModelRegistry.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/Net/Url.h"

namespace brenvo {

namespace {

const AppLogger& downloaderLogger() {
    static const AppLogger logger("TtsResourceDownloader");
    return logger;
}

// Refuses "..", "a/b" and "a\b", which would lead to another folder, and a NUL, at which a C path
// string would end early.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::filesystem::path TtsResourceDownloader::ensureLexiconFile(const std::string& name, std::stop_token stop) {
    // The name becomes both a local path component and a remote path: keep it to one component.
    if (!isPlainFileName(name)) throw TTSError::processingFailed("Invalid lexicon file name: " + name);
    const std::filesystem::path folder = TtsModels::getCacheDirectory() / "Models" / "kokoro";
    // Made before the transfer, so the folder exists when the file is written.
    std::filesystem::create_directories(folder);
    const std::filesystem::path local = folder / name;
    std::error_code probe;
    // Looks at the link itself, not its target, so even a link to a missing file counts as
    // present. The error code keeps a failed look from throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(local, probe))) return local;

    const std::string remote =
        ModelRegistry::resolveModel(TtsConstants::defaultRepository, platform::Url::percentEncodePath(name));
    AssetDownloader::Descriptor descriptor{name, remote, local, true,
                                           AssetDownloader::TransferMode::data(&AssetDownloader::defaultDataWriter)};
    // Only the transfer is inside the try; folder and address errors arise earlier and keep their
    // own types.
    try {
        return AssetDownloader::ensure(descriptor, DownloadUtils::sharedSession(), downloaderLogger(), stop);
    } catch (const std::exception& error) {
        throw TTSError::modelNotFound("Failed to download " + name + ": " + error.what());
    }
}

std::vector<uint8_t> TtsResourceDownloader::downloadVoiceEmbedding(const std::string& voice, std::stop_token stop) {
    // The id becomes a remote path and a local file name: one component only.
    if (!isPlainFileName(voice)) throw TTSError::processingFailed("Invalid voice id: " + voice);
    // Encoded, so a "?" or "#" in the id names the file instead of starting a query.
    const std::string remote = ModelRegistry::resolveModel(
        TtsConstants::defaultRepository, "voices/" + platform::Url::percentEncodePath(voice) + ".json");
    std::vector<uint8_t> bytes;
    try {
        bytes = AssetDownloader::fetchData(remote, voice + " voice embedding JSON", DownloadUtils::sharedSession(),
                                           downloaderLogger(), stop);
    } catch (const std::exception& error) {
        throw TTSError::modelNotFound("Voice embedding JSON unavailable for " + voice + ": " + error.what());
    }
    downloaderLogger().info("Downloaded voice embedding JSON for " + voice);
    return bytes;
}

void TtsResourceDownloader::ensureVoiceEmbedding(const std::string& voice, std::stop_token stop) {
    // Checked here too, although downloadVoiceEmbedding repeats it, so that a refused id creates
    // no folder.
    if (!isPlainFileName(voice)) throw TTSError::processingFailed("Invalid voice id: " + voice);
    const std::filesystem::path folder = TtsModels::getCacheDirectory() / "Models" / "kokoro" / "voices";
    std::filesystem::create_directories(folder);
    const std::filesystem::path local = folder / (voice + ".json");
    std::error_code probe;
    if (std::filesystem::exists(std::filesystem::symlink_status(local, probe))) return;
    // The bytes are complete in memory before anything is written, so a failed fetch leaves no
    // file and the next call tries again.
    const std::vector<uint8_t> bytes = downloadVoiceEmbedding(voice, stop);
    AssetDownloader::defaultDataWriter(bytes, local);
    downloaderLogger().info("Voice embedding cached: " + voice);
}

}  // namespace brenvo
