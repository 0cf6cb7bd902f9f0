// The chunker's entry: sentences, merging, refinement, then chunk building across the whole text.
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"

#include <algorithm>
#include <numeric>

namespace brenvo {

namespace pt = platform::text;

// Greedy and order-preserving. With a limit of 242 and sentences of 100, 90 and 80 tokens whose
// joins count 191 and then 272, the first two become one segment and the third starts the next.
// Sentences are not split here, so one above the limit is passed on whole.
std::vector<std::string> KokoroChunker::mergeShortSentences(const std::vector<std::string>& sentences,
                                                            const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
                                                            const TtsCustomLexicon* customLexicon,
                                                            const Allowed& allowed, int64_t capacity,
                                                            int64_t mergeLimit, Language multilingualLanguage) {
    std::vector<std::string> merged;
    std::string buffer;
    int64_t bufferCount = 0;
    bool didMerge = false;
    auto count = [&](const std::string& text) {
        return tokenCountForSegment(text, lexicon, caseSensitiveLexicon, customLexicon, allowed, capacity,
                                    multilingualLanguage);
    };
    // The blank check lets this be called with nothing buffered, as happens when the first
    // sentence is already over the limit.
    auto flushBuffer = [&] {
        std::string trimmed = pt::trimmed(buffer, pt::isWhitespaceOrNewline);
        if (!trimmed.empty()) merged.push_back(std::move(trimmed));
        buffer.clear();
        bufferCount = 0;
    };
    for (const std::string& sentence : sentences) {
        const int64_t t = count(sentence);
        if (t > mergeLimit) {
            // What was buffered precedes this sentence in the text, so it must go out first to
            // keep the reading order.
            flushBuffer();
            merged.push_back(sentence);
        } else if (buffer.empty()) {
            buffer = sentence;
            bufferCount = t;
        } else {
            std::string joined = appendSegment(buffer, sentence);
            // The joined text is counted afresh instead of adding the two counts, so whatever
            // joining does to the tokens is included.
            const int64_t c = count(joined);
            if (c > mergeLimit) {
                flushBuffer();
                buffer = sentence;
                bufferCount = t;
            } else {
                buffer = std::move(joined);
                bufferCount = c;
                didMerge = true;
            }
        }
    }
    flushBuffer();
    if (didMerge)
        logger().debug("Merged short sentences into " + std::to_string(merged.size()) +
                       " segments (threshold=" + std::to_string(mergeLimit) + " tokens)");
    return merged;
}

// Packs clauses back together up to capacity. With a capacity of 110 and pieces of 60, 40 and 30
// tokens whose joins count 101 and then 132, the result is two fragments. An empty result tells
// the caller that punctuation alone could not make the segment fit.
std::vector<std::string> KokoroChunker::reassembleFragments(const std::vector<std::string>& pieces,
                                                            const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
                                                            const TtsCustomLexicon* customLexicon,
                                                            const Allowed& allowed, int64_t capacity,
                                                            Language multilingualLanguage) {
    std::vector<std::string> fragments;
    std::string current;
    auto count = [&](const std::string& text) {
        return tokenCountForSegment(text, lexicon, caseSensitiveLexicon, customLexicon, allowed, capacity,
                                    multilingualLanguage);
    };
    auto flushCurrent = [&] {
        std::string trimmed = pt::trimmed(current, pt::isWhitespaceOrNewline);
        if (!trimmed.empty()) fragments.push_back(std::move(trimmed));
        current.clear();
    };
    for (const std::string& piece : pieces) {
        std::string joined = appendSegment(current, piece);
        if (count(joined) <= capacity) {
            current = std::move(joined);
            continue;
        }
        flushCurrent();
        current = piece;
        // One oversized piece discards the fragments gathered so far as well. The caller then
        // keeps the original segment, so returning a partial list would lose text.
        if (count(piece) > capacity) return {};
    }
    flushCurrent();
    return fragments;
}

std::vector<TextChunk> KokoroChunker::chunk(std::string_view text, const Lexicon& wordToPhonemes,
                                            const Lexicon& caseSensitiveLexicon, const TtsCustomLexicon* customLexicon,
                                            int64_t targetTokens, bool hasLanguageToken, const Allowed& allowedPhonemes,
                                            const std::vector<TtsPhoneticOverride>& phoneticOverrides,
                                            Language multilingualLanguage) {
    const std::string trimmed = pt::trimmed(text, pt::isWhitespaceOrNewline);
    if (trimmed.empty()) return {};
    // A target of 124 gives 110 without a language token and 109 with one. The floor of 1 keeps a
    // tiny target, such as 10, from producing a zero or negative capacity.
    const int64_t capacity = std::max<int64_t>(targetTokens - (hasLanguageToken ? 3 : 2) - 12, 1);
    // Stays at or below capacity, so sentences joined under this limit also fit a chunk: a
    // capacity of 110 gives 110, and 496 gives 242.
    const int64_t mergeLimit = std::min<int64_t>(capacity, 242);

    const auto sentences = splitIntoSentences(collapseNewlines(trimmed)).first;
    const auto merged = mergeShortSentences(sentences, wordToPhonemes, caseSensitiveLexicon, customLexicon,
                                            allowedPhonemes, capacity, mergeLimit, multilingualLanguage);
    std::vector<std::string> refined;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const std::string& segment = merged[i];
        // Joined sentences have already been counted within mergeLimit, so the segments that fail
        // this test are sentences that stood alone. They are the ones cut at punctuation.
        if (tokenCountForSegment(segment, wordToPhonemes, caseSensitiveLexicon, customLexicon, allowedPhonemes,
                                 capacity, multilingualLanguage) <= capacity) {
            refined.push_back(segment);
            continue;
        }
        auto fragments = reassembleFragments(splitByPunctuation(segment), wordToPhonemes, caseSensitiveLexicon,
                                             customLexicon, allowedPhonemes, capacity, multilingualLanguage);
        if (fragments.empty()) {
            logger().warning("segmentsByPeriodsSplit[" + std::to_string(i) +
                             "]: no punctuation-based split within capacity; deferring to chunk builder");
            // Kept whole so that no words vanish; buildChunks gets the same capacity and works on
            // the segment from there.
            refined.push_back(segment);
        } else {
            refined.insert(refined.end(), fragments.begin(), fragments.end());
        }
    }
    if (refined.empty()) {
        logger().info("Kokoro chunker produced no segments after refinement");
        return {};
    }

    std::vector<TtsPhoneticOverride> overrides = phoneticOverrides;
    // buildChunks receives a single position into this list, which calls for ascending word
    // indices. The sort is stable, so overrides with the same index keep the caller's order, and
    // it runs on a copy because the parameter is const.
    std::stable_sort(
        overrides.begin(), overrides.end(),
        [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });

    std::vector<TextChunk> chunks;
    chunks.reserve(refined.size());
    // Both counters are passed by reference and live outside the loop, so word positions run
    // through the whole text instead of restarting in each segment. Segments must therefore be
    // built in reading order.
    int64_t wordIndex = 0;
    int64_t overrideIndex = 0;
    for (const std::string& segment : refined) {
        auto built = buildChunks(segment, wordToPhonemes, caseSensitiveLexicon, customLexicon, allowedPhonemes,
                                 capacity, wordIndex, overrides, overrideIndex, multilingualLanguage);
        // A segment may yield several chunks, so the reservation above is a starting size and not
        // a limit.
        std::move(built.begin(), built.end(), std::back_inserter(chunks));
    }
    if (overrideIndex < static_cast<int64_t>(overrides.size())) {
        std::string names;
        // Names at most five of the overrides from overrideIndex onwards: with 8 overrides and an
        // index of 2, entries 2 to 6 are listed.
        for (auto i = static_cast<std::size_t>(overrideIndex);
             i < overrides.size() && i < static_cast<std::size_t>(overrideIndex) + 5; ++i) {
            if (!names.empty()) names += ", ";
            names += overrides[i].word;
        }
        // The words are the user's text: unified log only.
        logger().debug("Unused phonetic overrides for words: " + names);
    }
    return chunks;
}

}  // namespace brenvo
