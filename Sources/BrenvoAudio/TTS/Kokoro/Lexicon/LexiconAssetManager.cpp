/*
 * Asks the downloader for the lexicon file while holding the manager's lock, and turns a thrown
 * std::exception into a logged warning, so returning normally does not prove that the file is on
 * disk.
 */
#include "BrenvoAudio/TTS/Kokoro/Lexicon/LexiconAssetManager.h"

#include "BrenvoAudio/TTS/Kokoro/TtsResourceDownloader.h"

namespace brenvo {

LexiconAssetManager::LexiconAssetManager() : logger_("com.brenvoaudio.tts", "LexiconAssetManager") {}

void LexiconAssetManager::ensureCoreAssets() {
    ensureLexiconCache();
}

void LexiconAssetManager::ensureLexiconCache() {
    std::lock_guard lock(mutex_);
    try {
        (void)TtsResourceDownloader::ensureLexiconFile("us_lexicon_cache.json");
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to download lexicon cache: ") + error.what());
    }
}

}  // namespace brenvo
