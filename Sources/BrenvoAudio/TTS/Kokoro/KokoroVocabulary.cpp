/*
 * Loads the phoneme-to-id map on first request and keeps it for the life of the instance.
 * getVocabulary takes the lock and calls loadVocabulary, which downloads the file if its path is
 * absent, reads and checks it, and then publishes the finished map. The two private methods rely
 * on that lock and do not take it themselves. Failures are logged and thrown before the map or its
 * flag changes.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroVocabulary.h"

#include "BrenvoAudio/AssetDownloader.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/ModelRegistry.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "BrenvoAudio/TTS/TtsModels.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace brenvo {

namespace {

// Converts one JSON number to a 32-bit id, or nullopt when it does not fit. Range checks come
// before the casts, because converting an out-of-range double is undefined behaviour.
std::optional<int32_t> idOf(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // The JSON library counts unsigned values as integers too. They are read as uint64_t
        // first, since a value above the int64_t range would wrap to a negative number and could
        // pass the signed check.
        const bool isUnsigned = value.is_number_unsigned();
        if (isUnsigned) {
            const auto v = value.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
            return static_cast<int32_t>(v);
        }
        const auto v = value.get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
        return static_cast<int32_t>(v);
    }
    if (value.is_number_float()) {
        // Truncation precedes the range test, so 43.9 becomes 43 and 2147483647.9 is still
        // accepted as 2147483647.
        const double v = std::trunc(value.get<double>());
        if (!std::isfinite(v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        return static_cast<int32_t>(v);
    }
    return std::nullopt;
}

}  // namespace

KokoroVocabulary& KokoroVocabulary::shared() {
    static KokoroVocabulary instance([] { return TtsModels::getCacheDirectory(); });
    return instance;
}

KokoroVocabulary::KokoroVocabulary(std::function<std::filesystem::path()> cacheRoot)
    : logger_("com.brenvoaudio.tts", "KokoroVocabulary"), cacheRoot_(std::move(cacheRoot)) {}

// The lock is held through any download, so simultaneous first callers wait for one load instead
// of each starting their own. The reference stays usable after unlocking because a loaded map is
// not written again.
const KokoroVocabulary::Map& KokoroVocabulary::getVocabulary() {
    std::lock_guard lock(mutex_);
    if (!isLoaded_) loadVocabulary();
    return vocabulary_;
}

void KokoroVocabulary::loadVocabulary() {
    const std::filesystem::path root = cacheRoot_();
    const std::filesystem::path file = root / "Models" / "kokoro" / "vocab_index.json";
    std::error_code probe;
    // symlink_status does not follow links, so a dangling link counts as present: no download
    // starts and the read below fails instead.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, probe))) {
        logger_.info("Vocabulary file not found in cache, downloading...");
        downloadVocabularyFile(root);
    }

    std::string contents;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream buffer;
        if (in) buffer << in.rdbuf();
        if (!in || in.bad()) {
            // The text is built before the log call, which could itself change errno.
            const std::string description =
                "The file \"" + file.filename().string() + "\" couldn't be opened: " + std::strerror(errno);
            logger_.error("Failed to read vocabulary at " + file.string() + ": " + description);
            throw TTSError::processingFailed("Failed to read Kokoro vocabulary: " + description);
        }
        contents = buffer.str();
    }

    // With exceptions turned off, bad JSON yields a discarded value. An empty file also ends here,
    // not in the read error above.
    nlohmann::json document = nlohmann::json::parse(contents, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        logger_.error("Unexpected vocabulary JSON structure");
        throw TTSError::processingFailed("Unexpected Kokoro vocabulary format");
    }
    auto vocab = document.find("vocab");
    if (vocab == document.end() || !vocab->is_object()) {
        logger_.error("Missing 'vocab' key in vocabulary JSON");
        throw TTSError::processingFailed("Missing 'vocab' key in Kokoro vocabulary");
    }
    // Affects the log wording only. {"a": 43, "b": 44.0} is reported as a generic map, yet both
    // ids are loaded.
    bool integerMap = true;
    for (const auto& [token, value] : vocab->items())
        if (!value.is_number_integer() || !idOf(value)) integerMap = false;
    Map loaded;
    loaded.reserve(vocab->size());
    for (const auto& [token, value] : vocab->items())
        if (auto id = idOf(value)) loaded.emplace(token, *id);
    // Published after the whole map is built. An empty "vocab" object also counts as loaded and is
    // not read again.
    vocabulary_ = std::move(loaded);
    isLoaded_ = true;
    logger_.info("Loaded " + std::to_string(vocabulary_.size()) + " vocabulary entries from " +
                 (integerMap ? "integer map" : "generic map"));
}

void KokoroVocabulary::downloadVocabularyFile(const std::filesystem::path& root) {
    const std::filesystem::path folder = root / "Models" / "kokoro";
    std::filesystem::create_directories(folder);
    const std::filesystem::path destination = folder / "vocab_index.json";
    const std::string remote = ModelRegistry::resolveModel(TtsConstants::defaultRepository, "vocab_index.json");
    AssetDownloader::Descriptor descriptor{"vocab_index.json", remote, destination, true,
                                           AssetDownloader::TransferMode::data(&AssetDownloader::defaultDataWriter)};
    // Standard exceptions from the transfer become downloadFailed. Creating the folder stays
    // outside the try block, so its file system error reaches the caller unchanged.
    try {
        AssetDownloader::ensure(descriptor, DownloadUtils::sharedSession(), logger_);
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to download vocabulary: ") + error.what());
        throw TTSError::downloadFailed(std::string("Failed to obtain Kokoro vocabulary: ") + error.what());
    }
}

}  // namespace brenvo
