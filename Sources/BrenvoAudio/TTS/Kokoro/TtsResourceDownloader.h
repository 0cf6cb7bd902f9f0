#pragma once
// Single files of the Kokoro model repository, fetched into the synthesis cache on demand.
//
//   std::filesystem::path lexicon = brenvo::TtsResourceDownloader::ensureLexiconFile("us_lexicon_cache.json");
//   brenvo::TtsResourceDownloader::ensureVoiceEmbedding("af_bella");   // .../Models/kokoro/voices/af_bella.json
//
// A file counts as cached as soon as an item of its name exists; downloads are written atomically.
// Thread-safety: stateless; concurrent calls for one file may both fetch it (the last write wins whole).
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace brenvo {

class TtsResourceDownloader {
public:
    TtsResourceDownloader() = delete;

    /// <cache root>/Models/kokoro/<name>, downloaded from the Kokoro repository when missing.
    /// Cache-folder, folder-creation and address errors pass through; a failed download throws
    /// TTSError::modelNotFound("Failed to download <name>: <description>"). A name that is not one
    /// plain file-name component is refused with TTSError::processingFailed before any access.
    static std::filesystem::path ensureLexiconFile(const std::string& name, std::stop_token stop = {});

    /// The bytes of "voices/<voice>.json" from the Kokoro repository, as received; stores nothing.
    /// Address errors pass through; a failed fetch throws TTSError::modelNotFound("Voice embedding
    /// JSON unavailable for <voice>: <description>"). A voice id that is not one plain file-name
    /// component is refused with TTSError::processingFailed before any access.
    static std::vector<uint8_t> downloadVoiceEmbedding(const std::string& voice, std::stop_token stop = {});
    /// Makes sure <cache root>/Models/kokoro/voices/<voice>.json exists, fetching and writing it
    /// atomically when missing. Fetch errors as above; folder and write errors pass through.
    static void ensureVoiceEmbedding(const std::string& voice, std::stop_token stop = {});
};

}  // namespace brenvo
