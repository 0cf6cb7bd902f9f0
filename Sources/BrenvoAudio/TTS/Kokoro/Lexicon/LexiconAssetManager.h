#pragma once
// Makes sure the Kokoro pronunciation dictionary is on disk, fetching it when missing.
//
//   brenvo::LexiconAssetManager assets;
//   assets.ensureCoreAssets();     // never throws; a failed download is logged as a warning
//
// Thread-safety: calls are serialised on the manager.
#include "BrenvoAudio/Shared/AppLogger.h"

#include <mutex>

namespace brenvo {

class LexiconAssetManager {
public:
    LexiconAssetManager();
    /// Fetches "us_lexicon_cache.json" into the Kokoro model folder when it is missing.
    void ensureCoreAssets();

private:
    void ensureLexiconCache();

    AppLogger logger_;
    std::mutex mutex_;
};

}  // namespace brenvo
