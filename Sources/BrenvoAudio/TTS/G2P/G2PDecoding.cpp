/*
 * Packs token ids into a model input array and picks the highest-scoring id from a decoder's
 * output, the two steps a greedy decoding loop repeats.
 */
#include "BrenvoAudio/TTS/G2P/G2PDecoding.h"

#include <algorithm>

namespace brenvo::g2p {

platform::ml::MultiArray idArray(const std::vector<int32_t>& ids) {
    platform::ml::MultiArray array({1, static_cast<int64_t>(ids.size())}, platform::ml::ArrayDataType::int32);
    std::copy(ids.begin(), ids.end(), array.data<int32_t>());
    return array;
}

int32_t argmaxAtLastPosition(const platform::ml::MultiArray& logits, int64_t n) {
    const auto& shape = logits.shape();
    if (shape.empty()) return 0;
    const int64_t vocabulary = shape.back();
    if (vocabulary <= 0) return 0;
    int64_t rows = 1;
    if (shape.size() >= 2) rows = shape[shape.size() - 2];
    if (rows <= 0) return 0;
    // Needs n of at least 1. With n = 3, 5 rows and V = 40, row is 2 and the scan covers flat
    // indices 80 to 119; with only 2 rows it falls back to row 1.
    const int64_t row = std::min(n - 1, rows - 1);
    const int64_t base = row * vocabulary;  // the first batch entry: [0, row, :]
    int32_t best = 0;
    double bestScore = logits.value(base);
    for (int64_t i = 1; i < vocabulary; ++i) {
        const double score = logits.value(base + i);
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

}  // namespace brenvo::g2p
