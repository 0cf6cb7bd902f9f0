/*
 * Finds the embedding vector of a voice for a given phoneme count and checks its length.
 * fetchVoiceEmbeddingData is the centre: it resolves the voice, falls back to the recommended one,
 * and serves both the batch and the single-array functions. Resolving reads the voice's JSON file,
 * then selects a vector from it. Two process-wide maps under one mutex keep the parsed files by
 * voice and the selected vectors by voice and count. Their entries are not removed, so a file
 * changed on disk after loading is not read again.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroVoiceEmbeddings.h"

#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisContext.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroText.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/Core/DecimalInteger.h"
#include "Platform/Core/FloatRange.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_set>

namespace brenvo::KokoroSynthesizer {

namespace {

// The count is part of the key because one voice file can hold different vectors for different
// counts.
struct VoiceEmbeddingCacheKey {
    std::string voiceID;
    int64_t phonemeCount = 0;
    bool operator==(const VoiceEmbeddingCacheKey&) const = default;
};

struct VoiceEmbeddingCacheKeyHash {
    std::size_t operator()(const VoiceEmbeddingCacheKey& key) const noexcept {
        // The count's hash is multiplied before the XOR so that small neighbouring counts spread
        // over the high bits too.
        return std::hash<std::string>()(key.voiceID) ^ (std::hash<int64_t>()(key.phonemeCount) * 0x9e3779b97f4a7c15ULL);
    }
};

// Guards both maps below, whose accessors do no locking of their own. The mutex is not recursive,
// so it must be released before calling cachedVoiceEmbeddingPayload or
// hasCachedVoiceEmbeddingPayload, which take it themselves.
std::mutex& voiceEmbeddingLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_map<std::string, VoiceEmbeddingPayload>& voiceEmbeddingPayloads() {
    static std::unordered_map<std::string, VoiceEmbeddingPayload> map;
    return map;
}
std::unordered_map<VoiceEmbeddingCacheKey, std::vector<float>, VoiceEmbeddingCacheKeyHash>& voiceEmbeddingVectors() {
    static std::unordered_map<VoiceEmbeddingCacheKey, std::vector<float>, VoiceEmbeddingCacheKeyHash> map;
    return map;
}

// The voice name becomes a file name, so a slash, which would lead into another directory, is
// refused. A null character is refused because it would cut the path short in system calls.
bool isPlainComponent(const std::string& voice) {
    return !voice.empty() && voice != "." && voice != ".." && voice.find('/') == std::string::npos &&
           voice.find('\0') == std::string::npos;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// One non-number or out-of-range element rejects the whole array. An empty array gives an empty
// vector, not nullopt, so it ends the search and is left to the length check in
// fetchVoiceEmbeddingData.
std::optional<std::vector<float>> parseArray(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<float> out;
    out.reserve(value.size());
    for (const nlohmann::json& element : value) {
        if (!element.is_number()) return std::nullopt;
        const auto value = platform::floatInRange(element.get<double>());
        if (!value) return std::nullopt;  // beyond the float range: not a usable vector
        out.push_back(*value);
    }
    return out;
}

// No vector means nothing usable was found; lastChecked is then the path named in the final error.
struct Resolution {
    std::optional<std::vector<float>> vector;
    std::filesystem::path lastChecked;
};

Resolution resolve(const std::string& voice, int64_t phonemeCount, const std::filesystem::path& cwd,
                   const std::filesystem::path& voicesDir) {
    const auto candidates = candidateVoiceEmbeddingURLs(voice, cwd, voicesDir);
    VoiceEmbeddingPayload payload;
    try {
        payload = cachedVoiceEmbeddingPayload(voice, candidates);
    } catch (const std::exception& error) {
        // A missing or unreadable file becomes an empty result instead of an exception, which lets
        // the caller try the fallback voice. front() is valid because the candidate list has three
        // entries.
        logger().warning("Failed to load voice embedding for " + voice + ": " + error.what());
        return {std::nullopt, candidates.front()};
    }
    const VoiceEmbeddingCacheKey key{voice, phonemeCount};
    {
        std::lock_guard lock(voiceEmbeddingLock());
        auto it = voiceEmbeddingVectors().find(key);
        // The vector is copied while the lock is held, since another thread's insert could rehash
        // the map and invalidate the iterator.
        if (it != voiceEmbeddingVectors().end()) return {it->second, payload.sourceURL};
    }
    // Parsing runs without the lock. Two threads may select the same vector at once; the later
    // store simply overwrites an equal one.
    if (auto vector = parseVoiceEmbeddingVector(payload.json, voice, phonemeCount)) {
        std::lock_guard lock(voiceEmbeddingLock());
        // The map takes a copy first, and the original is then moved into the result. Failures are
        // not stored, so the next request parses again.
        voiceEmbeddingVectors()[key] = *vector;
        return {std::move(vector), payload.sourceURL};
    }
    logger().warning("Voice embedding payload lacked usable vector for " + voice + " at " + payload.sourceURL.string());
    return {std::nullopt, payload.sourceURL};
}

}  // namespace

// Looks in memory only: false does not mean the file is absent, and true does not mean it holds a
// usable vector.
bool hasCachedVoiceEmbeddingPayload(const std::string& voice) {
    std::lock_guard lock(voiceEmbeddingLock());
    return voiceEmbeddingPayloads().count(voice) != 0;
}

std::vector<std::filesystem::path> candidateVoiceEmbeddingURLs(const std::string& voice,
                                                               const std::filesystem::path& cwd,
                                                               const std::filesystem::path& voicesDir) {
    const std::string file = voice + ".json";
    // The order is the precedence: a file under the working directory wins over one in the
    // synthesis cache.
    return {cwd / "voices" / file, cwd / file, voicesDir / file};
}

// Returns the parsed file by value, so the caller can use it without the lock. The cache is keyed
// by voice alone, so on a hit the candidates are not looked at.
VoiceEmbeddingPayload cachedVoiceEmbeddingPayload(const std::string& voice,
                                                  const std::vector<std::filesystem::path>& candidates) {
    {
        std::lock_guard lock(voiceEmbeddingLock());
        auto it = voiceEmbeddingPayloads().find(voice);
        if (it != voiceEmbeddingPayloads().end()) return it->second;
    }
    if (isPlainComponent(voice)) {
        for (const std::filesystem::path& candidate : candidates) {
            std::error_code probe;
            // Missing candidates are passed over, but the first regular file decides: if it cannot
            // be read or parsed, the error is thrown and later candidates are not tried.
            if (!std::filesystem::is_regular_file(candidate, probe)) continue;
            std::ifstream in(candidate, std::ios::binary);
            std::ostringstream contents;
            if (in) contents << in.rdbuf();
            if (!in || in.bad())
                throw std::runtime_error("The file \"" + candidate.filename().string() + "\" couldn't be read.");
            nlohmann::json json = nlohmann::json::parse(contents.str());  // a decoding error is thrown unchanged
            if (!json.is_array() && !json.is_object())
                throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
            VoiceEmbeddingPayload payload{candidate, std::move(json)};
            std::lock_guard lock(voiceEmbeddingLock());
            voiceEmbeddingPayloads()[voice] = payload;
            return payload;
        }
    }
    std::vector<std::string> paths;
    for (const auto& c : candidates) paths.push_back(c.string());
    throw TTSError::modelNotFound("Voice embedding unavailable for " + voice +
                                  "; checked paths: " + joined(paths, ", "));
}

// Accepts several layouts, tried from the most specific: a bare array, an "embedding" entry, an
// entry named after the voice, entries named by count, and finally any array in the object. An
// entry that is not a usable array does not stop the search.
std::optional<std::vector<float>> parseVoiceEmbeddingVector(const nlohmann::json& json, const std::string& voice,
                                                            int64_t phonemeCount) {
    if (auto whole = parseArray(json)) return whole;
    if (!json.is_object()) return std::nullopt;
    if (auto it = json.find("embedding"); it != json.end())
        if (auto v = parseArray(*it)) return v;
    if (auto it = json.find(voice); it != json.end())
        if (auto v = parseArray(*it)) return v;
    std::map<int64_t, std::vector<float>> numbered;
    for (const auto& [name, value] : json.items()) {
        const auto number = platform::parseDecimalInt64(name);
        if (!number) continue;
        if (auto v = parseArray(value)) numbered.emplace(*number, std::move(*v));
    }
    if (!numbered.empty()) {
        // Takes the exact count, or else the nearest smaller one. With keys 10, 20 and 30, a count
        // of 25 finds 30 above it and steps back to 20; a count of 5 has nothing below it and
        // falls through.
        auto exact = numbered.find(phonemeCount);
        if (exact != numbered.end()) return exact->second;
        auto above = numbered.upper_bound(phonemeCount);
        if (above != numbered.begin()) return std::prev(above)->second;
    }
    // Object keys are visited in string order, so with keys "10", "20" and "30" a count of 5 ends
    // up with "10".
    for (const auto& [name, value] : json.items())
        if (auto v = parseArray(value)) return v;
    return std::nullopt;
}

VoiceEmbeddingData fetchVoiceEmbeddingData(const std::string& voice, int64_t phonemeCount, int64_t expectedDimension) {
    const std::filesystem::path voicesDir = TtsModels::getCacheDirectory() / "Models" / "kokoro" / "voices";
    std::filesystem::create_directories(voicesDir);
    const std::filesystem::path cwd = std::filesystem::current_path();
    const std::string fallback = TtsConstants::recommendedVoice;

    std::vector<std::string> attempted{voice};
    std::string resolvedVoice = voice;
    Resolution resolution = resolve(voice, phonemeCount, cwd, voicesDir);
    // The fallback is skipped when the recommended voice itself was requested, as the same lookup
    // would just fail again.
    if (!resolution.vector && voice != fallback) {
        logger().warning("Voice embedding for " + voice + " not found; falling back to " + fallback);
        attempted.push_back(fallback);
        resolution = resolve(fallback, phonemeCount, cwd, voicesDir);
        resolvedVoice = fallback;
    }
    if (!resolution.vector)
        throw TTSError::modelNotFound("Voice embedding unavailable for " + joined(attempted, ", ") + "; checked " +
                                      resolution.lastChecked.string());
    std::vector<float>& vector = *resolution.vector;
    // A wrong length throws without trying the fallback, because this runs after the voice has
    // been chosen.
    if (static_cast<int64_t>(vector.size()) != expectedDimension)
        throw TTSError::modelNotFound("Voice embedding for " + resolvedVoice + " has unexpected length (expected " +
                                      std::to_string(expectedDimension) + ", got " + std::to_string(vector.size()) +
                                      ")");
    // The norm is the square root of the summed squares: a vector of 3 and 4 gives 25 and then 5.
    float sum = 0.0f;
    for (float v : vector) sum += v * v;
    const double norm = std::sqrt(static_cast<double>(sum));
    logger().debug("Reusing cached voice embedding: " + resolvedVoice + ", dim=" + std::to_string(expectedDimension) +
                   ", l2norm=" + fixedDecimals(norm, 3));
    // The name returned is the voice actually used, which differs from the requested one after a
    // fallback. Moving the vector leaves the cached copy intact.
    return {resolvedVoice, std::move(vector), static_cast<float>(norm)};
}

std::unordered_map<int64_t, VoiceEmbeddingData> prepareVoiceEmbeddingCache(const std::string& voice,
                                                                           const std::vector<ChunkEntry>& entries,
                                                                           int64_t embeddingDimension) {
    // Chunks of equal length share one fetch: id counts of 12, 40 and 12 give two entries. The
    // count is the length of inputIds, and one failed fetch throws for the whole batch.
    std::unordered_set<int64_t> counts;
    for (const ChunkEntry& entry : entries) counts.insert(static_cast<int64_t>(entry.inputIds.size()));
    std::unordered_map<int64_t, VoiceEmbeddingData> result;
    for (int64_t count : counts) result.emplace(count, fetchVoiceEmbeddingData(voice, count, embeddingDimension));
    return result;
}

// Needs a bound model cache, which supplies the expected dimension. The values are copied into a
// new array of one row, so the result does not depend on the fetched data.
platform::ml::MultiArray loadVoiceEmbedding(const std::string& voice, int64_t phonemeCount) {
    const auto cache = Context::requireModelCache();
    const int64_t dimension = cache->referenceEmbeddingDimension();
    const VoiceEmbeddingData data = fetchVoiceEmbeddingData(voice, phonemeCount, dimension);
    platform::ml::MultiArray array({1, static_cast<int64_t>(data.vector.size())}, platform::ml::ArrayDataType::float32);
    std::copy(data.vector.begin(), data.vector.end(), array.data<float>());
    return array;
}

}  // namespace brenvo::KokoroSynthesizer
