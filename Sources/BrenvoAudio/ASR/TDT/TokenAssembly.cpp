/*
 * Turns decoded ids into text and timed pieces, and cleans the seam between two windows. Both text
 * paths go through pieceText, which converts the word marker to a space. Timings are either paired
 * with ids by position or computed from frame indices at a fixed frame length. Seam removal works
 * on ids alone and tries the strictest match first. The functions keep no state between calls.
 */
#include "BrenvoAudio/ASR/TDT/TokenAssembly.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace brenvo::tokens {
namespace {

constexpr std::string_view wordStart = "\xE2\x96\x81";  // U+2581
// Seconds per encoder frame, so frame 25 starts at 2.0 s.
constexpr double frameSeconds = 0.08;

std::string trim(const std::string& text, std::string_view characters) {
    auto first = text.find_first_not_of(characters);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// Formats ids for the debug log, such as "[5, 6]". There is no bounds check: from + count must not
// exceed the list's size.
std::string listText(const std::vector<int>& tokens, std::size_t from, std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += std::to_string(tokens[from + i]);
    }
    return out + "]";
}

}  // namespace

bool isBoundaryToken(int token) {
    return token == 7883 || token == 7952 || token == 7948;
}

std::string pieceText(const std::string& piece) {
    std::string out;
    out.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
        // The marker is three bytes long and is compared as bytes. Other bytes are copied one by
        // one, which leaves other multi-byte characters intact.
        if (piece.compare(i, wordStart.size(), wordStart) == 0) {
            out += ' ';
            i += wordStart.size();
        } else {
            out += piece[i++];
        }
    }
    return out;
}

std::pair<std::string, std::vector<TokenTiming>> convertTokensWithExistingTimings(
    const Vocabulary& vocabulary, const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings) {
    if (tokenIds.empty()) return {"", {}};
    std::string joined;
    std::vector<TokenTiming> kept;
    for (std::size_t i = 0; i < tokenIds.size(); ++i) {
        auto it = vocabulary.find(tokenIds[i]);
        // Unknown ids and empty pieces add neither text nor a timing. Timings are looked up by the
        // original index, so a skipped id does not shift the ones after it.
        if (it == vocabulary.end() || it->second.empty()) continue;
        joined += it->second;
        // A shorter timing list cuts only the timings; the text still covers all known ids.
        if (i < timings.size()) {
            const auto& timing = timings[i];
            kept.emplace_back(pieceText(it->second), tokenIds[i], timing.startTime, timing.endTime, timing.confidence);
        }
    }
    // Only the joined text is trimmed. The kept pieces retain their leading space, which marks
    // where words begin.
    return {trim(pieceText(joined), " \t"), std::move(kept)};
}

std::vector<TokenTiming> createTokenTimings(const Vocabulary& vocabulary, const std::vector<int>& tokenIds,
                                            const std::vector<int>& timestamps, const std::vector<float>& confidences,
                                            const std::vector<int>& tokenDurations) {
    if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size()) return {};
    const bool hasDurations = !tokenDurations.empty();
    struct Item {
        int token, frame;
        float confidence;
        int duration;
    };
    std::size_t n = tokenIds.size();
    // A duration list shorter than the ids drops the surplus tokens, whereas timestamps or
    // confidences of the wrong length yield no timings at all.
    if (hasDurations) n = std::min(n, tokenDurations.size());
    std::vector<Item> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        items.push_back({tokenIds[i], timestamps[i], confidences[i], hasDurations ? tokenDurations[i] : 0});
    }
    // Stable, because several tokens can share a frame and must stay in decoding order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.frame < b.frame; });

    std::vector<TokenTiming> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        double start = item.frame * frameSeconds;
        double end;
        // With a duration, frame 10 and duration 3 give 0.80 to 1.04 s. Without one, the token
        // lasts until the next token's frame but at least one frame: if the next is at 13, it also
        // ends at 1.04 s, and if the next shares frame 10, at 0.88 s.
        if (hasDurations && item.duration >= 1) {
            end = start + std::max(item.duration * frameSeconds, frameSeconds);
        } else {
            end = start + frameSeconds;
            if (i + 1 < items.size()) end = std::max(end, items[i + 1].frame * frameSeconds);
        }
        end = std::max(end, start + 0.001);
        auto it = vocabulary.find(item.token);
        std::string text = it != vocabulary.end() ? pieceText(it->second) : "token_" + std::to_string(item.token);
        out.emplace_back(std::move(text), item.token, start, end, item.confidence);
    }
    return out;
}

// Returns what is left of current and how many ids were taken off its front. A repeated boundary
// token goes first, as a single id is too short for the overlap searches, which need at least two.
std::pair<std::vector<int>, int> removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                              std::vector<int> current, int maxOverlap,
                                                              int boundarySearchFrames, const AppLogger& logger) {
    int removed = 0;
    if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
        isBoundaryToken(current.front())) {
        current.erase(current.begin());
        removed = 1;
    }
    const int P = static_cast<int>(previous.size());
    const int C = static_cast<int>(current.size());
    const int s = std::min({C, maxOverlap, P, 15});
    if (P < 2 || std::min(C, maxOverlap) < 2) return {std::move(current), removed};

    // Longest first, so that a three-token overlap is not cut as a two-token one. For previous
    // ending in 7, 8, 9 and current 8, 9, 4, length 2 matches and leaves 4.
    for (int i = s; i >= 2; --i) {
        if (std::equal(previous.end() - i, previous.end(), current.begin())) {
            logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(i) + ": " +
                         listText(current, 0, static_cast<std::size_t>(i)));
            current.erase(current.begin(), current.begin() + i);
            return {std::move(current), removed + i};
        }
    }
    for (int l = s; l >= 2; --l) {
        for (int j = std::max(P - 15, 0); j <= P - l; ++j) {
            // The limit counts token positions in current, not time. On the previous side only the
            // last 15 tokens are searched.
            const int kEnd = std::min(C - l + 1, boundarySearchFrames);
            for (int k = 0; k < kEnd; ++k) {
                if (std::equal(previous.begin() + j, previous.begin() + j + l, current.begin() + k)) {
                    logger.debug("Found duplicate sequence length=" + std::to_string(l) +
                                 " at currStart=" + std::to_string(k) + ": " +
                                 listText(current, static_cast<std::size_t>(k), static_cast<std::size_t>(l)) +
                                 " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
                    // Everything before the match goes too. Previous 1, 2, 3, 4 and current 9, 2,
                    // 3, 5 match on 2, 3 at position 1, so three ids are removed and 5 remains.
                    current.erase(current.begin(), current.begin() + k + l);
                    return {std::move(current), removed + k + l};
                }
            }
        }
    }
    return {std::move(current), removed};
}

float windowConfidence(const std::string& text, const std::vector<float>& confidences, std::size_t tokenCount,
                       const AppLogger& logger) {
    if (trim(text, " \t\n\r\v\f").empty()) return 0.1f;
    if (!confidences.empty() && confidences.size() == tokenCount) {
        float sum = 0;
        for (float c : confidences) sum += c;
        // The argument order matters: std::min returns its first argument when that is NaN, so a
        // NaN mean reaches the check below. Swapped, it would come out as 1.0.
        float mean = std::min(sum / static_cast<float>(confidences.size()), 1.0f);
        if (!(mean >= 0.1f)) mean = 0.1f;  // also for NaN
        return mean;
    }
    logger.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
}

}  // namespace brenvo::tokens
