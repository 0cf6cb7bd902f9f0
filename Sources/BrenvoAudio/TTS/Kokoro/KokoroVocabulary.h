#pragma once
// The map from phoneme token to model id, read once per process from
// <synthesis cache>/Models/kokoro/vocab_index.json and fetched from the hub when missing.
//
//   const auto& ids = brenvo::KokoroVocabulary::shared().getVocabulary();   // {"a": 43, ...}
//
// File: {"vocab": {token: id, ...}, ...}. Whole numbers are ids as they are; other numbers are
// truncated toward zero; non-numbers, non-finite numbers and values outside 32 bits are left out.
// A failed load leaves the vocabulary unloaded, so the next call starts over.
// Thread-safety: every call is serialised on the instance; the returned map is immutable once loaded.
#include "BrenvoAudio/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace brenvo {

class KokoroVocabulary {
public:
    using Map = std::unordered_map<std::string, int32_t>;

    /// The process-wide instance, reading the synthesis cache root.
    static KokoroVocabulary& shared();
    /// An instance whose cache root comes from `cacheRoot` at each load attempt.
    explicit KokoroVocabulary(std::function<std::filesystem::path()> cacheRoot);

    /// Loads on first use. Throws TTSError (processingFailed for a bad file, downloadFailed for a
    /// failed fetch), or the cache root's file error.
    const Map& getVocabulary();

private:
    void loadVocabulary();
    void downloadVocabularyFile(const std::filesystem::path& root);

    std::mutex mutex_;
    AppLogger logger_;
    std::function<std::filesystem::path()> cacheRoot_;
    Map vocabulary_;
    bool isLoaded_ = false;
};

}  // namespace brenvo
