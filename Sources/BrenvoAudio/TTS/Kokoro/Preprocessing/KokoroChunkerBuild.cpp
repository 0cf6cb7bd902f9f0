// Token counting and chunk packing of one segment.
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"

namespace brenvo {

namespace pt = platform::text;
using Tokens = std::vector<std::string>;

namespace {

// Keeps the order and the duplicates of the input. An empty result is what callers test for to
// decide that an entry is unusable.
Tokens filterAllowed(const Tokens& tokens, const KokoroChunker::Allowed& allowed) {
    Tokens out;
    out.reserve(tokens.size());
    for (const std::string& t : tokens)
        if (allowed.count(t)) out.push_back(t);
    return out;
}

std::string joined(const Tokens& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Lines that name the user's words are private: they go to the unified log only, never to stderr.
void logPrivate(const std::string& message) {
    KokoroChunker::logger().debug(message);
}

}  // namespace

// Adds up the phoneme tokens of each word, one token per allowed punctuation mark, and one space
// token between neighbouring words. Words of 3 and 4 tokens followed by an allowed full stop cost
// 3 + (1 + 4) + 1 = 9.
int64_t KokoroChunker::tokenCountForSegment(std::string_view segment, const Lexicon& lexicon,
                                            const Lexicon& caseSensitiveLexicon, const TtsCustomLexicon* customLexicon,
                                            const Allowed& allowed, int64_t capacity, Language multilingualLanguage) {
    int64_t count = 0;
    bool needsSpace = false;
    // Filled only because resolvePhonemes requires it; the count neither reports nor returns it.
    std::set<std::string> missing;
    for (const AtomToken& atom : tokenizeAtoms(segment)) {
        if (atom.kind == AtomToken::Kind::punctuation) {
            // A mark outside the vocabulary costs nothing and leaves needsSpace as it was, so the
            // words around it are still separated by a space token.
            if (allowed.count(atom.text)) {
                count += 1;
                needsSpace = false;
            }
        } else {
            const std::string normalized = normalize(atom.text);
            if (normalized.empty()) continue;
            std::optional<Tokens> tokens;
            if (customLexicon)
                if (auto entry = customLexicon->phonemes(atom.text)) {
                    Tokens filtered = filterAllowed(*entry, allowed);
                    if (!filtered.empty()) tokens = std::move(filtered);
                }
            if (!tokens)
                tokens = resolvePhonemes(atom.text, normalized, lexicon, caseSensitiveLexicon, allowed, missing,
                                         multilingualLanguage);
            if (tokens) {
                count += static_cast<int64_t>(tokens->size()) + (needsSpace ? 1 : 0);
                needsSpace = true;
            }
        }
        // Stops as soon as the limit is passed, so a result above capacity means only "does not
        // fit" and is not the full size of the segment.
        if (count > capacity) return count;
    }
    return count;
}

// Packs atoms greedily into chunks, closing one when the next atom would overflow it. wordIndex
// and overrideIndex are in-out cursors: they carry on from the caller's values, so segments must
// be passed in text order and overrides must be sorted by ascending word index. A word takes its
// phonemes from an override first, then the custom lexicon, then resolvePhonemes.
std::vector<TextChunk> KokoroChunker::buildChunks(std::string_view segment, const Lexicon& lexicon,
                                                  const Lexicon& caseSensitiveLexicon,
                                                  const TtsCustomLexicon* customLexicon, const Allowed& allowed,
                                                  int64_t capacity, int64_t& wordIndex,
                                                  const std::vector<TtsPhoneticOverride>& overrides,
                                                  int64_t& overrideIndex, Language multilingualLanguage) {
    const std::vector<AtomToken> atoms = tokenizeAtoms(segment);
    std::vector<TextChunk> chunks;
    if (atoms.empty()) return chunks;

    Tokens words;
    Tokens chunkAtoms;
    Tokens phonemes;
    int64_t tokenCount = 0;
    bool needsSpace = false;
    std::set<std::string> warnedCustomWords;
    std::set<std::string> missing;

    // Closes the current chunk and resets the shared state for the next one. With no phonemes
    // collected it does nothing, so an empty chunk is never emitted.
    auto flushChunk = [&] {
        if (phonemes.empty()) return;
        if (phonemes.back() == " ") {
            phonemes.pop_back();
            tokenCount -= 1;
        }
        std::string text;
        for (const std::string& atom : chunkAtoms) {
            const std::string trimmed = pt::trimmed(atom, pt::isWhitespaceOrNewline);
            if (trimmed.empty()) continue;
            // Rebuilds readable text from the atoms: "Hello", "," and "world" become "Hello,
            // world", because the comma takes no space before it.
            if (!text.empty() && !isNoPrespaceCharacter(pt::graphemeClusters(trimmed).front())) text += ' ';
            text += trimmed;
        }
        chunks.push_back(TextChunk{std::move(words), std::move(chunkAtoms), std::move(phonemes), 0.0f, 0,
                                   pt::trimmed(text, pt::isWhitespaceOrNewline)});
        // The vectors were moved from, which leaves their contents unspecified, so they are
        // cleared before reuse.
        words.clear();
        chunkAtoms.clear();
        phonemes.clear();
        tokenCount = 0;
        needsSpace = false;
    };

    // Finds the override for the current word by moving a cursor forward. Entries behind wordIndex
    // are skipped, and an entry ahead of it stays in place for a later word.
    auto overrideTokens = [&]() -> std::optional<Tokens> {
        while (overrideIndex < static_cast<int64_t>(overrides.size())) {
            const TtsPhoneticOverride& o = overrides[static_cast<std::size_t>(overrideIndex)];
            if (o.wordIndex < wordIndex) {
                logPrivate("Skipping stale phonetic override for word: " + o.word + " (index " +
                           std::to_string(o.wordIndex) + ")");
                ++overrideIndex;
                continue;
            }
            if (o.wordIndex > wordIndex) return std::nullopt;
            // The cursor moves before the tokens are resolved, so an override that yields nothing
            // is used up and the word falls through to the lexicons.
            ++overrideIndex;
            Tokens resolved = resolveOverride(o, allowed);
            if (!resolved.empty()) return resolved;
            logPrivate("Phonetic override for word index " + std::to_string(o.wordIndex) + " (word: " + o.word +
                       ") produced no valid tokens; falling back to lexicon");
            return std::nullopt;
        }
        return std::nullopt;
    };

    for (const AtomToken& atom : atoms) {
        if (atom.kind == AtomToken::Kind::punctuation) {
            if (!allowed.count(atom.text)) continue;
            // The emptiness test lets a mark into a fresh chunk whatever the capacity is.
            if (tokenCount + 1 > capacity && !phonemes.empty()) flushChunk();
            phonemes.push_back(atom.text);
            chunkAtoms.push_back(atom.text);
            tokenCount += 1;
            needsSpace = false;
            continue;
        }
        const std::string normalized = normalize(atom.text);
        if (normalized.empty()) {
            // An atom with nothing speakable still takes up a word index; without this, later
            // overrides would land on the wrong word.
            ++wordIndex;
            continue;
        }
        std::optional<Tokens> tokens = overrideTokens();
        if (!tokens && customLexicon) {
            if (auto entry = customLexicon->phonemes(atom.text)) {
                Tokens filtered = filterAllowed(*entry, allowed);
                if (!filtered.empty()) {
                    tokens = std::move(filtered);
                } else if (warnedCustomWords.insert(atom.text).second) {
                    Tokens invalid;
                    for (const std::string& t : *entry)
                        if (!allowed.count(t) && invalid.size() < 12) invalid.push_back(t);
                    const std::string listed = joined(invalid, " ");
                    if (!listed.empty())
                        logPrivate("Custom lexicon entry for '" + atom.text + "' has no tokens in Kokoro vocabulary " +
                                   "(first invalid: " + listed + "). " +
                                   "Ensure your custom phonemes match the Kokoro vocabulary.");
                    else
                        logPrivate("Custom lexicon entry for '" + atom.text + "' produced no usable phoneme tokens.");
                }
            }
        }
        if (!tokens)
            tokens = resolvePhonemes(atom.text, normalized, lexicon, caseSensitiveLexicon, allowed, missing,
                                     multilingualLanguage);
        if (tokens) {
            const auto size = static_cast<int64_t>(tokens->size());
            // With capacity 10, 8 tokens used and a space due, a 3-token word needs 12, so the
            // chunk is flushed and the word opens the next one without a space. A word longer than
            // capacity is not split: it goes whole into a chunk that exceeds the limit.
            if (tokenCount + size + (needsSpace ? 1 : 0) > capacity && !phonemes.empty()) flushChunk();
            if (needsSpace) {
                phonemes.emplace_back(" ");
                tokenCount += 1;
            }
            phonemes.insert(phonemes.end(), tokens->begin(), tokens->end());
            tokenCount += size;
            words.push_back(atom.text);
            chunkAtoms.push_back(atom.text);
            needsSpace = true;
        }
        // Words without a pronunciation are left out of the chunk but still counted, which keeps
        // the index aligned with the overrides.
        ++wordIndex;
    }
    // The loop flushes only on overflow, so the last chunk is still open here.
    flushChunk();
    if (!missing.empty()) logPrivate("Missing phoneme entries for: " + joined({missing.begin(), missing.end()}, ", "));
    return chunks;
}

}  // namespace brenvo
