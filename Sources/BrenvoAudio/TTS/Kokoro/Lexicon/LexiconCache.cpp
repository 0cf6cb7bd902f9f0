/*
 * Reads the dictionary file into an unfiltered pair of maps, then derives from it the filtered
 * pair that readers get. ensureLoaded drives this under the lock: it either re-filters what is
 * held or has loadFromCache decode the file and apply the token set. Published maps are replaced
 * as a whole and not edited, so a snapshot taken earlier stays valid while another token set is
 * applied.
 */
#include "BrenvoAudio/TTS/Kokoro/Lexicon/LexiconCache.h"

#include "BrenvoAudio/TTS/TTSError.h"
#include "Platform/Text/Utf8.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace brenvo::KokoroSynthesizer {

namespace {

constexpr const char* fileName = "us_lexicon_cache.json";

// Throws when the member is absent, is not an object, or holds a value that is not a list of
// strings; loadFromCache catches these, so one bad entry rejects the whole file.
LexiconMap decodeMap(const nlohmann::json& payload, const char* member) {
    LexiconMap map;
    const nlohmann::json& object = payload.at(member);
    if (!object.is_object())
        throw std::runtime_error(std::string("The data couldn't be read because \"") + member + "\" is not an object.");
    map.reserve(object.size());
    for (const auto& [word, tokens] : object.items()) map.emplace(word, tokens.get<std::vector<std::string>>());
    return map;
}

// Drops unknown tokens but keeps their word: with "a" and "b" allowed, {"a", "x", "b"} becomes
// {"a", "b"}, and {"x"} leaves the word with an empty list. The result therefore has as many words
// as the input.
LexiconMap filtered(const LexiconMap& map, const std::unordered_set<std::string>& allowed) {
    LexiconMap out;
    out.reserve(map.size());
    for (const auto& [word, tokens] : map) {
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (const std::string& t : tokens)
            if (allowed.count(t)) kept.push_back(t);
        out.emplace(word, std::move(kept));
    }
    return out;
}

}  // namespace

LexiconCache::LexiconCache() : maps_(std::make_shared<LexiconMaps>()) {}

// Needs the lock held and unfiltered_ set. Filtering starts from unfiltered_ rather than maps_,
// because tokens removed for an earlier set could not be brought back for a wider one.
void LexiconCache::applyAllowed(const std::unordered_set<std::string>& allowedTokens) {
    maps_ = std::make_shared<LexiconMaps>(
        LexiconMaps{filtered(unfiltered_->lower, allowedTokens), filtered(unfiltered_->caseSensitive, allowedTokens)});
    appliedAllowed_ = allowedTokens;
}

void LexiconCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                const std::unordered_set<std::string>& allowedTokens) {
    std::lock_guard lock(mutex_);
    if (isLoaded_ && !maps_->caseSensitive.empty()) {
        if (appliedAllowed_ != allowedTokens) applyAllowed(allowedTokens);
        return;
    }
    if (!loadFromCache(kokoroDirectory / fileName, allowedTokens))
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
}

bool LexiconCache::loadFromCache(const std::filesystem::path& file,
                                 const std::unordered_set<std::string>& allowedTokens) {
    // With an error code, a failed probe counts as a missing file instead of throwing a filesystem
    // error past ensureLoaded.
    std::error_code probe;
    if (!std::filesystem::exists(file, probe)) return false;
    std::shared_ptr<LexiconMaps> decoded;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("The file \"" + file.filename().string() + "\" couldn't be opened.");
        std::ostringstream contents;
        contents << in.rdbuf();
        const nlohmann::json payload = nlohmann::json::parse(contents.str());
        // Both members are decoded into a local object first, so a failure in the second cannot
        // leave half a dictionary in the cache.
        decoded = std::make_shared<LexiconMaps>(
            LexiconMaps{decodeMap(payload, "lower"), decodeMap(payload, "caseSensitive")});
    } catch (const std::exception& error) {
        logger().warning(std::string("Failed to load lexicon cache: ") + error.what());
        // Empty maps rather than a null pointer, since maps() and metrics() rely on maps_ pointing
        // to something.
        maps_ = std::make_shared<LexiconMaps>();
        unfiltered_.reset();
        appliedAllowed_.reset();
        isLoaded_ = false;
        return false;
    }
    if (decoded->lower.empty()) return false;
    unfiltered_ = std::move(decoded);
    applyAllowed(allowedTokens);
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(maps_->lower.size()) + " entries");
    return true;
}

std::shared_ptr<const LexiconMaps> LexiconCache::maps() const {
    std::lock_guard lock(mutex_);
    return maps_;
}

bool LexiconCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

LexiconCache::Metrics LexiconCache::metrics() const {
    // maps() takes the lock itself and mutex_ is not recursive, so this method must not hold it.
    // Counting then runs on the snapshot without blocking loads. A word found in both maps counts
    // twice; "cat" with three one-unit tokens adds 1 entry, 3 tokens and 6 to the length.
    const auto snapshot = maps();
    Metrics m;
    for (const LexiconMap* map : {&snapshot->lower, &snapshot->caseSensitive}) {
        for (const auto& [word, tokens] : *map) {
            m.entryCount += 1;
            m.phonemeTokenCount += static_cast<int64_t>(tokens.size());
            m.utf16Length += static_cast<int64_t>(platform::text::utf16Length(word));
            for (const std::string& t : tokens) m.utf16Length += static_cast<int64_t>(platform::text::utf16Length(t));
        }
    }
    return m;
}

}  // namespace brenvo::KokoroSynthesizer
