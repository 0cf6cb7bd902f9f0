// VocabularyRescorer: the rules that raise a candidate's similarity threshold, and the CTC
// comparison of a term against the words it would replace.
#include "BrenvoAudio/ASR/CustomVocabulary/CtcDPAlgorithm.h"
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "Platform/Text/TextSegmentation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace brenvo {

namespace {

// Weighs a vocabulary term against the recognised words it would replace, first by text and then
// by sound. The two rule checks look only at the words and hand back a similarity threshold that
// is never lower than the one they were given. evaluateCTCMatch then scores the term's tokens and
// the original phrase's tokens over the same window of frames, adds a boost to the term alone, and
// reports whether the term wins. Nothing is replaced here: the result carries the verdict, both
// scores, the text to insert and a readable reason.
std::string twoDecimals(float value) {
    // "%.2f", never the process locale's decimal mark.
    char buffer[64];
    // The largest float has 39 digits before the point, so sign, point and two decimals still fit
    // in 64 characters.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 2);
    return std::string(buffer, written.ptr);
}

/// Frames of a time, truncated toward zero and kept inside the integer range.
int64_t framesOf(double seconds, double frameDuration) {
    const double frames = seconds / frameDuration;
    // A NaN compares false and becomes 0, as does minus infinity; only plus infinity becomes the
    // large frame number.
    if (!std::isfinite(frames)) return frames > 0 ? std::numeric_limits<int32_t>::max() : 0;
    // Converting a double outside the int64_t range is undefined, so the clamp comes first. It
    // also leaves room to add a margin to a frame number without overflow.
    return static_cast<int64_t>(std::clamp(frames, -9.0e15, 9.0e15));
}

}  // namespace

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    // Built once, on the first call, and shared afterwards. The entries are lowercase, so look up
    // normalised words only.
    static const std::unordered_set<std::string> words{
        "a",     "an",      "the",   "some",  "any",  "no",    "every", "each",  "all",   "and",    "or",      "but",
        "so",    "if",      "then",  "than",  "as",   "in",    "on",    "at",    "to",    "for",    "of",      "with",
        "by",    "from",    "up",    "down",  "out",  "about", "into",  "over",  "after", "before", "between", "under",
        "is",    "are",     "was",   "were",  "be",   "been",  "being", "am",    "have",  "has",    "had",     "do",
        "does",  "did",     "will",  "would", "can",  "could", "go",    "goes",  "went",  "come",   "comes",   "came",
        "get",   "got",     "take",  "took",  "make", "made",  "say",   "said",  "see",   "saw",    "know",    "knew",
        "think", "thought", "i",     "you",   "he",   "she",   "it",    "we",    "they",  "me",     "him",     "her",
        "us",    "them",    "my",    "your",  "his",  "its",   "our",   "their", "this",  "that",   "these",   "those",
        "who",   "what",    "which", "where", "when", "how",   "why",   "just",  "also",  "only",   "even",    "still",
        "now",   "here",    "there", "very",  "well", "back",  "way",   "own",   "new",   "old",    "good",    "great",
        "first", "last"};
    return words;
}

float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float /*currentSimilarity*/, float minSimilarity) const {
    const int64_t wordLength = platform::text::characterCount(normalizedWord);
    const int64_t termLength = platform::text::characterCount(vocabTerm);
    // Avoids dividing by zero; the threshold then stays as given.
    if (termLength == 0) return minSimilarity;
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    // Both conditions must hold: the word is much shorter than the term and also short in itself.
    // A 3-character word against a 12-character term has a ratio of 3 / 12 = 0.25.
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= ContextBiasingConstants::shortWordMaxLength) {
        return std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    }
    return minSimilarity;
}

std::pair<bool, float> VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord, int64_t spanLength,
                                                              const std::vector<std::string>& spanWords,
                                                              const std::string& /*vocabTerm*/, float threshold) const {
    // For a single word the first value means "skip this candidate", and the threshold is left
    // alone.
    if (spanLength < 2) return {stopwords().count(normalizedWord) > 0, threshold};
    // In a longer span a stopword at any position only raises the bar. The first one found settles
    // it, since more would give the same maximum.
    for (const std::string& word : spanWords) {
        if (stopwords().count(word))
            return {false, std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity)};
    }
    return {false, threshold};
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const LogProbs& logProbs, double frameDuration,
                                                                        float cbw, double marginSeconds) const {
    const float none = -std::numeric_limits<float>::infinity();
    // A frame duration that is not positive and finite gives no window, so nothing can win.
    int64_t searchStart = 0, searchEnd = 0;
    if (frameDuration > 0 && std::isfinite(frameDuration)) {
        const int64_t marginFrames = framesOf(marginSeconds, frameDuration);
        const int64_t startFrame = framesOf(candidate.spanStartTime, frameDuration);
        const int64_t endFrame = framesOf(candidate.spanEndTime, frameDuration);
        // With 0.08 s frames, a span from 1.0 to 1.4 s and a 0.5 s margin, the frames are 12, 17
        // and 6, so the search runs from 6 to 23, clipped to the frames that exist.
        searchStart = std::max<int64_t>(0, startFrame - marginFrames);
        searchEnd = std::min<int64_t>(endFrame + marginFrames, static_cast<int64_t>(logProbs.size()));
    }
    // Scored before the early exits below because they report it too.
    const float vocabScore =
        CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, candidate.vocabTokens, searchStart, searchEnd).score;
    // The early exits pair a refusal with an original score of minus infinity, so callers must go
    // by shouldReplace and not compare the two scores themselves.
    if (!ctcTokenizer_) return {false, none, vocabScore, candidate.vocabTerm, "No tokenizer available"};
    const std::vector<int64_t> originalTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (originalTokens.empty())
        return {false, none, vocabScore, candidate.vocabTerm, "Empty tokens for original phrase"};
    const float originalScore =
        CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, originalTokens, searchStart, searchEnd).score;
    // The boost depends on the term's token count and goes to the term only. With scores of -7.0
    // for the term and -5.2 for the original, a boost of 3.0 gives -4.0 and the term wins.
    const float boost = config_.adaptiveCbw(cbw, static_cast<int64_t>(candidate.vocabTokens.size()));
    const float boosted = vocabScore + boost;
    const bool shouldReplace = originalScore < boosted;  // a tie keeps what was recognised
    const std::vector<std::string> pieces = platform::text::split(candidate.originalPhrase, ' ');
    // The first word of the phrase alone decides the capitalisation of the replacement.
    const std::string originalWord = pieces.empty() ? candidate.originalPhrase : pieces.front();
    const std::string reason = std::string(candidate.spanLength < 2 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)") +
                               ": '" + candidate.vocabTerm + "'=" + twoDecimals(boosted) + " > '" +
                               candidate.originalPhrase + "'=" + twoDecimals(originalScore);
    return {shouldReplace, originalScore, boosted, preserveCapitalization(originalWord, candidate.vocabTerm), reason};
}

}  // namespace brenvo
