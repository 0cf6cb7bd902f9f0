#pragma once
// Token ids to text, token timings and a window confidence; removal of the tokens that two
// successive windows both decoded at their seam. The recogniser's public operations of the same
// names forward here with its vocabulary and settings.
// Thread-safety: pure functions (the logger is thread-safe).
#include "BrenvoAudio/ASR/TokenTiming.h"
#include "BrenvoAudio/Shared/AppLogger.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brenvo {

using Vocabulary = std::unordered_map<std::int64_t, std::string>;  // token id → piece

namespace tokens {

/// The three ids treated specially at seams and by the decoder's write-back.
bool isBoundaryToken(int token);

/// Every "▁" (U+2581) turned into a space.
std::string pieceText(const std::string& piece);

std::pair<std::string, std::vector<TokenTiming>> convertTokensWithExistingTimings(
    const Vocabulary& vocabulary, const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings);

std::vector<TokenTiming> createTokenTimings(const Vocabulary& vocabulary, const std::vector<int>& tokenIds,
                                            const std::vector<int>& timestamps, const std::vector<float>& confidences,
                                            const std::vector<int>& tokenDurations);

std::pair<std::vector<int>, int> removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                              std::vector<int> current, int maxOverlap,
                                                              int boundarySearchFrames, const AppLogger& logger);

/// 0.1 for blank text; the clamped mean when there is one confidence per token; else 0.5 and a warning.
float windowConfidence(const std::string& text, const std::vector<float>& confidences, std::size_t tokenCount,
                       const AppLogger& logger);

}  // namespace tokens
}  // namespace brenvo
