// VocabularyRescorer: the word-centric and the term-centric rescoring passes.
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "Platform/Text/TextSegmentation.h"

#include <algorithm>
#include <unordered_set>

namespace brenvo {

namespace {

// Searches the recognised words for places where a vocabulary term fits better, in two ways: one
// pass starts from each word and asks which terms resemble it, the other starts from each term and
// tries it along the transcript. Both normalise the words once, drop candidates with cheap text
// rules, and send the survivors to evaluateCTCMatch for the acoustic verdict. Winners only collect
// in the pending list while the scan runs, so candidates for overlapping words can sit there
// together. finalizeReplacements gets the whole list once, at the end.
std::string joinWords(const std::vector<VocabularyRescorer::WordTiming>& words, std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t i = first; i < first + count; ++i) out += (i > first ? " " : "") + words[i].word;
    return out;
}

// Word positions a candidate covers: first 4 and count 3 give 4, 5, 6.
std::vector<int64_t> indices(std::size_t first, std::size_t count) {
    std::vector<int64_t> span(count);
    for (std::size_t i = 0; i < count; ++i) span[i] = static_cast<int64_t>(first + i);
    return span;
}

}  // namespace

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    std::optional<WorkingState> state = prepare(tokenTimings, logProbs);
    // Without a working state there is nothing to compare, so the transcript goes back unchanged
    // with no replacements.
    if (!state) return {transcript, {}, false};
    // A reference into the state, so the state's word list must not change while the loops run.
    const std::vector<WordTiming>& words = state->words;
    const std::unordered_set<std::string> allForms = buildVocabularyNormalizedSet();
    std::vector<std::string> normalized;
    // Empty results are kept, so that normalized[i] always belongs to words[i].
    for (const WordTiming& word : words) normalized.push_back(normalizeForSimilarity(word.word));

    for (std::size_t i = 0; i < words.size(); ++i) {
        if (normalized[i].empty()) continue;
        std::vector<std::string> adjacent;
        // Looks at up to three following words and stops at the first that normalises to nothing,
        // such as a lone punctuation mark. No candidate span can therefore reach across one.
        for (std::size_t j = i + 1; j <= i + 3 && j < words.size() && !normalized[j].empty(); ++j) {
            adjacent.push_back(normalized[j]);
        }
        // The search already applies minSimilarity; the rules further down can only make the bar
        // higher.
        for (const CandidateMatch& match : findCandidateTermsForWord(normalized[i], adjacent, minSimilarity)) {
            const CustomVocabularyTerm& term = match.term;
            if (platform::text::characterCount(term.text) < vocabulary_.minTermLength) continue;
            // A term without tokens cannot be scored against the audio, so it is passed over.
            const std::vector<int64_t>* tokens = term.keywordTokens();
            if (!tokens || tokens->empty()) continue;
            const auto span = static_cast<std::size_t>(match.spanLength);
            // Keeps the iterators below and words[i + span - 1] inside the word list.
            if (span < 1 || i + span > words.size()) continue;
            std::vector<std::string> spanWords(normalized.begin() + static_cast<std::ptrdiff_t>(i),
                                               normalized.begin() + static_cast<std::ptrdiff_t>(i + span));
            // The original keeps its spelling and punctuation for scoring, while the normalised
            // phrase built next serves the comparisons.
            const std::string original = span == 1 ? words[i].word : joinWords(words, i, span);
            std::string normalizedPhrase;
            for (std::size_t k = 0; k < spanWords.size(); ++k) normalizedPhrase += (k ? " " : "") + spanWords[k];
            // The text is already the term apart from case or punctuation: "Quetzal," normalises
            // to "quetzal", just as the term "Quetzal" does.
            if (normalizedPhrase == normalizeForSimilarity(term.text)) continue;
            // A phrase that already is another term's form stays as it is.
            if (allForms.count(normalizedPhrase)) {
                // The set of all forms includes this term's own aliases, and those may still be
                // replaced by the term. Only a form that belongs solely to other terms blocks the
                // candidate.
                bool ownForm = false;
                for (const NormalizedForm& form : buildNormalizedForms(term))
                    ownForm |= form.normalized == normalizedPhrase;
                if (!ownForm) continue;
            }
            // Spans of several words need at least 0.55. With minSimilarity at 0.50, a two-word
            // match at 0.52 fails here, while a single word at 0.52 goes on to the length rule.
            float threshold = span == 1 ? minSimilarity : std::max(minSimilarity, 0.55f);
            if (span == 1) {
                threshold = checkLengthRatioRules(normalized[i], term.text, match.similarity, threshold);
            }
            // For one word this can veto the candidate outright; for a longer span it can only
            // raise the threshold. It runs after the length rule so that the higher of the two
            // demands holds.
            const auto [skip, adjusted] =
                checkStopwordRules(normalized[i], match.spanLength, spanWords, term.text, threshold);
            if (skip || match.similarity < adjusted) continue;
            CTCMatchCandidate candidate{original,
                                        term.text,
                                        *tokens,
                                        match.similarity,
                                        match.spanLength,
                                        indices(i, span),
                                        words[i].startTime,
                                        words[i + span - 1].endTime};
            // The costly acoustic comparison comes last, after every text rule has had the chance
            // to reject the candidate.
            CTCMatchResult result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
            if (result.shouldReplace)
                state->pending.push_back({std::move(candidate), std::move(result), match.similarity});
        }
    }
    return finalizeReplacements(state->pending, state->modifiedWords, state->replacedIndices, state->replacements);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    std::optional<WorkingState> state = prepare(tokenTimings, logProbs);
    if (!state) return {transcript, {}, false};
    const std::vector<WordTiming>& words = state->words;
    const std::size_t wordCount = words.size();
    const std::unordered_set<std::string> allForms = buildVocabularyNormalizedSet();
    // The lowest similarity accepted for spans of two or more words in this pass.
    const float spanFloor = std::max(minSimilarity, 0.55f);
    std::vector<std::string> normalized;
    for (const WordTiming& word : words) normalized.push_back(normalizeForSimilarity(word.word));

    // Spans of two to four words and their normalised texts are the same for every term.
    std::vector<std::vector<std::pair<std::string, std::string>>> spans(5);
    // Fills the list for one length on first use and then reads from it. Callers must ask only for
    // lengths of 2 to 4 that do not exceed the word count, with start at most wordCount minus
    // length. The list is then never empty once filled, and references into it stay valid because
    // it is not extended again.
    auto span = [&](std::size_t length, std::size_t start) -> const std::pair<std::string, std::string>& {
        auto& forLength = spans[length];
        if (forLength.empty()) {
            for (std::size_t s = 0; s + length <= wordCount; ++s) {
                std::string phrase = joinWords(words, s, length);
                std::string normalizedPhrase = normalizeForSimilarity(phrase);
                forLength.emplace_back(std::move(phrase), std::move(normalizedPhrase));
            }
        }
        return forLength[start];
    };

    // Runs the acoustic comparison for a candidate that passed the text rules and queues it if the
    // term wins. Both branches below end here.
    auto judge = [&](CTCMatchCandidate candidate) {
        CTCMatchResult result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        if (result.shouldReplace) {
            const float similarity = candidate.similarity;
            state->pending.push_back({std::move(candidate), std::move(result), similarity});
        }
    };

    for (const CustomVocabularyTerm& term : vocabulary_.terms) {
        const int64_t termLength = platform::text::characterCount(term.text);
        if (termLength < vocabulary_.minTermLength) continue;
        const std::vector<int64_t>* tokens = term.keywordTokens();
        if (!tokens || tokens->empty()) continue;
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        const std::string normalizedTerm = normalizeForSimilarity(term.text);
        // Lets the check below tell this term's own forms from those of other terms, as allForms
        // mixes them.
        std::unordered_set<std::string> ownForms;
        std::vector<NormalizedForm> multiWord, oneWord;
        // Forms are split by word count because they are matched differently: several-word forms
        // against spaced phrases, one-word forms against single words or words glued together.
        for (const NormalizedForm& form : forms) {
            ownForms.insert(form.normalized);
            if (form.wordCount >= 2) multiWord.push_back(form);
            if (form.wordCount == 1) oneWord.push_back(form);
        }
        auto isAnotherTermsForm = [&](const std::string& text) {
            return allForms.count(text) > 0 && ownForms.count(text) == 0;
        };

        if (!multiWord.empty()) {
            int64_t smallest = INT64_MAX, largest = 0;
            for (const NormalizedForm& form : multiWord) {
                smallest = std::min(smallest, form.wordCount);
                largest = std::max(largest, form.wordCount);
            }
            const int64_t lowest = std::max<int64_t>(2, smallest);
            // Allows one word more than the longest form, but never more than four. Forms of two
            // and three words are tried on spans of 2 to 4; if the shortest form has five words,
            // lowest is above highest and the loop does not run.
            const int64_t highest = std::min<int64_t>(4, largest + 1);
            for (int64_t L = lowest; L <= highest && L <= static_cast<int64_t>(wordCount); ++L) {
                const auto length = static_cast<std::size_t>(L);
                for (std::size_t s = 0; s + length <= wordCount; ++s) {
                    const auto& [phrase, normalizedPhrase] = span(length, s);
                    if (normalizedPhrase.empty()) continue;
                    float similarity = 0;
                    // The best match over all several-word forms counts, so an alias can carry the
                    // candidate although the term's own text is what gets inserted.
                    for (const NormalizedForm& form : multiWord)
                        similarity = std::max(similarity, stringSimilarity(normalizedPhrase, form.normalized));
                    // Text that already is this term, or is a form of another one, stays as it is.
                    if (normalizedPhrase == normalizedTerm || isAnotherTermsForm(normalizedPhrase)) continue;
                    if (similarity < spanFloor) continue;
                    judge({phrase, term.text, *tokens, similarity, L, indices(s, length), words[s].startTime,
                           words[s + length - 1].endTime});
                }
            }
        }

        if (oneWord.empty()) continue;
        // Similarity of 0.9 or more to a one-word form counts as being the term. One edit in 7
        // letters gives 0.857 and does not count; one in 11 gives 0.909 and does.
        auto isAlreadyTerm = [&](const std::string& word) {
            return std::any_of(oneWord.begin(), oneWord.end(), [&](const NormalizedForm& form) {
                return stringSimilarity(word, form.normalized) >= 0.9f;
            });
        };
        for (std::size_t p = 0; p < wordCount; ++p) {
            const std::string& nw = normalized[p];
            if (nw.empty() || nw == normalizedTerm || isAnotherTermsForm(nw)) continue;
            float best = 0;
            // The word on its own sets the score that the glued spans below have to beat.
            for (const NormalizedForm& form : oneWord) best = std::max(best, stringSimilarity(nw, form.normalized));
            std::size_t span = 1;
            const std::string* next1 = p + 1 < wordCount ? &normalized[p + 1] : nullptr;
            const std::string* next2 = p + 2 < wordCount ? &normalized[p + 2] : nullptr;
            // A term the recogniser split into two or three pieces ("quet zal"), unless a following
            // word is already the term by itself.
            if (next1 && !next1->empty() && termLength >= 4 && !isAlreadyTerm(*next1)) {
                // Glued without a space, "quet" and "zal" match "quetzal" at 1.0, whereas "quet"
                // alone reaches 4 / 7, about 0.57.
                const std::string glued = nw + *next1;
                for (const NormalizedForm& form : oneWord) {
                    const float similarity = stringSimilarity(glued, form.normalized);
                    // Strictly greater, so on a tie the shorter span is kept.
                    if (similarity > best) {
                        best = similarity;
                        span = 2;
                    }
                }
            }
            // Three pieces are tried only for terms of at least 8 characters. best carries over
            // from the steps above, so three words must beat both one and two.
            if (next1 && next2 && !next1->empty() && !next2->empty() && termLength >= 8 && !isAlreadyTerm(*next1) &&
                !isAlreadyTerm(*next2)) {
                const std::string glued = nw + *next1 + *next2;
                for (const NormalizedForm& form : oneWord) {
                    const float similarity = stringSimilarity(glued, form.normalized);
                    if (similarity > best) {
                        best = similarity;
                        span = 3;
                    }
                }
            }
            float threshold = spanFloor;
            if (span == 1) {
                // A single word starts again from minSimilarity, since spanFloor applies to longer
                // spans only.
                threshold = checkLengthRatioRules(nw, term.text, best, minSimilarity);
                // A lone stopword is never replaced, however similar it is.
                if (stopwords().count(nw)) continue;
            } else {
                const std::vector<std::string> spanWords(normalized.begin() + static_cast<std::ptrdiff_t>(p),
                                                         normalized.begin() + static_cast<std::ptrdiff_t>(p + span));
                // Only the threshold is needed, because the skip flag is always false for two or
                // more words.
                threshold = checkStopwordRules(nw, static_cast<int64_t>(span), spanWords, term.text, threshold).second;
            }
            if (best < threshold) continue;
            const std::string original = span == 1 ? words[p].word : joinWords(words, p, span);
            // Each word position offers at most one candidate per term here, with the span that
            // scored best.
            judge({original, term.text, *tokens, best, static_cast<int64_t>(span), indices(p, span), words[p].startTime,
                   words[p + span - 1].endTime});
        }
    }
    return finalizeReplacements(state->pending, state->modifiedWords, state->replacedIndices, state->replacements);
}

}  // namespace brenvo
