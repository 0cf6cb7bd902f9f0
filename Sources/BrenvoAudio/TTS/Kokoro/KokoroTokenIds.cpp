/*
 * Turns chunks of phonemes into work items: phonemes become ids, the id count selects a model
 * variant, and the variant's capacity becomes the item's target length. Capacities come from the
 * model cache of the current context, so one must be bound before they are asked for. A chunk too
 * long for the permitted variants ends in an exception instead of being cut.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroTokenIds.h"

#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisContext.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroText.h"
#include "BrenvoAudio/TTS/TTSError.h"

#include <algorithm>

namespace brenvo::KokoroSynthesizer {

int64_t tokenLength(Variant variant) {
    return Context::requireModelCache()->tokenLength(variant);
}

// With a preference both fields carry that variant's length, so the other variant is not asked for
// and either field is a correct limit.
TokenCapacities capacities(std::optional<Variant> preference) {
    if (preference) {
        const int64_t length = tokenLength(*preference);
        return {length, length};
    }
    // The cache serialises its loads, so asking one variant after the other costs nothing more.
    const int64_t shortLength = tokenLength(Variant::fiveSecond);
    const int64_t longLength = tokenLength(Variant::fifteenSecond);
    return {shortLength, longLength};
}

// The largest id count a chunk may have. Without a preference that is the long capacity, since
// longer chunks can be promoted.
int64_t tokenBudget(std::optional<Variant> preference) {
    const TokenCapacities c = capacities(preference);
    return preference && *preference == Variant::fiveSecond ? c.short_ : c.long_;
}

// Puts a 0 at both ends, which counts towards the length. Unknown phonemes are logged and skipped:
// five phonemes with one unknown give 6 ids, and no phonemes give {0, 0}.
std::vector<int32_t> phonemesToInputIds(const std::vector<std::string>& phonemes,
                                        const KokoroVocabulary::Map& vocabulary) {
    std::vector<int32_t> ids;
    ids.reserve(phonemes.size() + 2);
    ids.push_back(0);
    for (const std::string& phoneme : phonemes) {
        auto it = vocabulary.find(phoneme);
        if (it != vocabulary.end())
            ids.push_back(it->second);
        else
            logger().warning("Missing phoneme in vocab: '" + phoneme + "'");
    }
    ids.push_back(0);
    return ids;
}

std::vector<int32_t> phonemesToInputIds(const std::vector<std::string>& phonemes) {
    return phonemesToInputIds(phonemes, KokoroVocabulary::shared().getVocabulary());
}

// The count t includes the two enclosing zeros. A preference is followed or refused with an
// exception, never replaced by the other variant.
Variant selectVariant(int64_t t, std::optional<Variant> preference, const TokenCapacities& c) {
    const std::string s = std::to_string(c.short_);
    const std::string l = std::to_string(c.long_);
    if (!preference) {
        if (t > c.long_)
            throw TTSError::processingFailed("Chunk token count " + std::to_string(t) +
                                             " exceeds supported capacities (short=" + s + ", long=" + l + ")");
        // Without a preference the short variant takes at most 71 ids, even if it could hold more.
        // With a short capacity of 100, 71 ids stay short and 72 are promoted; with 50, promotion
        // starts at 51.
        const int64_t threshold = std::min<int64_t>(c.short_, 71);
        if (t <= threshold) return Variant::fiveSecond;
        logger().notice("Promoting chunk to Kokoro 15s variant: token count " + std::to_string(t) +
                        " exceeds short threshold=" + std::to_string(threshold) + " (short capacity=" + s +
                        ", long capacity=" + l + ")");
        return Variant::fifteenSecond;
    }
    const int64_t capacity = c.capacity(*preference);
    if (t <= capacity) return *preference;
    throw TTSError::processingFailed("Chunk token count " + std::to_string(t) + " exceeds " + label(*preference) +
                                     " capacity " + std::to_string(capacity));
}

std::vector<ChunkEntry> buildChunkEntries(const std::vector<TextChunk>& chunks, const KokoroVocabulary::Map& vocabulary,
                                          std::optional<Variant> preference, const TokenCapacities& c) {
    std::vector<ChunkEntry> entries;
    entries.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const TextChunk& chunk = chunks[i];
        std::vector<int32_t> ids = phonemesToInputIds(chunk.phonemes, vocabulary);
        const Variant variant = selectVariant(static_cast<int64_t>(ids.size()), preference, c);
        const int64_t capacity = c.capacity(variant);
        // The template reads the size of ids before they are moved into the entry. selectVariant
        // has already thrown for anything above the capacity, so tokenCount equals the number of
        // ids.
        ChunkInfoTemplate templ{static_cast<int64_t>(i),
                                chunk.text,
                                static_cast<int64_t>(chunk.words.size()),
                                chunk.words,
                                chunk.atoms,
                                chunk.pauseAfterMs,
                                std::min<int64_t>(static_cast<int64_t>(ids.size()), capacity),
                                variant,
                                capacity};
        entries.push_back(ChunkEntry{chunk, std::move(ids), std::move(templ)});
    }
    if (entries.size() == 1)
        logger().info("Text fits in single chunk");
    else
        logger().info("Text split into " + std::to_string(entries.size()) + " chunks");
    return entries;
}

}  // namespace brenvo::KokoroSynthesizer
