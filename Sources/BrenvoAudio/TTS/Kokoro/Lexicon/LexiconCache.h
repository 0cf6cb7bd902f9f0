#pragma once
// The Kokoro pronunciation dictionary ("us_lexicon_cache.json"), loaded once into two maps from a
// word to its phoneme tokens, keeping only the tokens the model's vocabulary knows.
//
//   brenvo::KokoroSynthesizer::LexiconCache cache;
//   cache.ensureLoaded(kokoroDirectory, vocabularyTokens);    // throws TTSError when unusable
//   auto maps = cache.maps();                                 // maps->lower, maps->caseSensitive
//
// The file: {"lower": {word: [token, …]}, "caseSensitive": {word: [token, …]}}, both required.
// Every call applies its own allowed set: a later call with other tokens re-filters what was
// read, without reading the file again.
// Thread-safety: all operations are serialised on the cache; `maps()` hands out an immutable snapshot.
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizerLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brenvo::KokoroSynthesizer {

using LexiconMap = std::unordered_map<std::string, std::vector<std::string>>;

struct LexiconMaps {
    LexiconMap lower;          // lower-case words: the chunker's lower-case lexicon
    LexiconMap caseSensitive;  // words as written
};

class LexiconCache {
public:
    struct Metrics {
        int64_t entryCount = 0;
        int64_t phonemeTokenCount = 0;
        int64_t utf16Length = 0;
        bool operator==(const Metrics&) const = default;
    };

    LexiconCache();

    /// Loads <kokoroDirectory>/us_lexicon_cache.json unless loaded. Throws
    /// TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)") for a
    /// missing, unreadable or malformed file, or one whose "lower" map has no entry.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory,
                      const std::unordered_set<std::string>& allowedTokens);

    std::shared_ptr<const LexiconMaps> maps() const;
    LexiconMap wordToPhonemes() const { return maps()->lower; }
    LexiconMap caseSensitiveWordToPhonemes() const { return maps()->caseSensitive; }
    bool isLoaded() const;
    Metrics metrics() const;

private:
    bool loadFromCache(const std::filesystem::path& file, const std::unordered_set<std::string>& allowedTokens);
    void applyAllowed(const std::unordered_set<std::string>& allowedTokens);

    mutable std::mutex mutex_;
    std::shared_ptr<const LexiconMaps> maps_;
    std::shared_ptr<const LexiconMaps> unfiltered_;  // as read, so another allowed set can be applied
    std::optional<std::unordered_set<std::string>> appliedAllowed_;
    bool isLoaded_ = false;
};

}  // namespace brenvo::KokoroSynthesizer
