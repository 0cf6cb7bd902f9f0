/*
 * Turns text into vocabulary ids. The constructor builds a text-to-id map and the longest piece
 * length from the parsed model; encoding then marks word boundaries and runs a best-path search
 * that looks up candidate substrings in that map. When the search cannot reach the end of the
 * text, or the text is not valid UTF-8, the whole text goes through the scalar-by-scalar path
 * instead.
 */
#include "BrenvoAudio/TTS/PocketTTS/SentencePieceTokenizer.h"

#include "Platform/Text/Utf8.h"

#include <algorithm>
#include <limits>

namespace brenvo {

namespace {

constexpr std::string_view wordBoundaryMark = "\xE2\x96\x81";  // U+2581

/// Byte offset in `utf8` of each scalar, plus the text's length at the end.
std::vector<std::size_t> scalarOffsets(const std::string& utf8) {
    std::vector<std::size_t> offsets;
    offsets.reserve(utf8.size() + 1);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a scalar, so only the other bytes start one.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0u) != 0x80u) offsets.push_back(i);
    }
    offsets.push_back(utf8.size());
    return offsets;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(const std::vector<uint8_t>& modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    pieceToId_.reserve(pieces_.size());
    for (std::size_t id = 0; id < pieces_.size(); ++id) {
        // A later piece of the same text takes the text over.
        pieceToId_[pieces_[id].piece] = static_cast<int64_t>(id);
        maxPieceLength_ = std::max(maxPieceLength_, platform::text::codePoints(pieces_[id].piece).size());
    }
}

// "a b" becomes "▁a▁b". Only the space character is replaced; tabs and line breaks pass through.
// The reservation covers the worst case, where each one-byte space grows to a three-byte mark.
std::vector<int64_t> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    std::string normalized(wordBoundaryMark);
    normalized.reserve(text.size() * 3 + wordBoundaryMark.size());
    for (char c : text) {
        if (c == ' ') {
            normalized.append(wordBoundaryMark);
        } else {
            normalized.push_back(c);
        }
    }
    return viterbiDecode(normalized);
}

std::vector<int64_t> SentencePieceTokenizer::viterbiDecode(const std::string& normalized) const {
    // Piece texts are valid UTF-8, so text that is not can only be covered scalar by scalar;
    // decoding first keeps the search on whole scalars either way.
    if (!platform::text::isValidUtf8(normalized)) return fallbackEncode(platform::text::codePoints(normalized));
    const std::vector<std::size_t> offsets = scalarOffsets(normalized);
    const std::size_t n = offsets.size() - 1;
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    struct Back {
        int64_t pieceId = 0;
        std::size_t start = 0;
    };
    // best[i] is the highest total over ways to cover the first i scalars, and back[i] is the last
    // piece on that path. With ▁ = -1, ▁a = -1, ab = -1.5 and b = -2, the text "▁ab" reaches its
    // end with -2.5 through ▁ + ab, and ▁a + b at -3 does not replace it.
    std::vector<float> best(n + 1, minusInfinity);
    std::vector<Back> back(n + 1);
    best[0] = 0.0f;
    std::string candidate;
    for (std::size_t c = 0; c < n; ++c) {
        if (best[c] == minusInfinity) continue;
        // Longer candidates cannot be in the map, and the second bound keeps c + length within
        // offsets.
        const std::size_t longest = std::min(maxPieceLength_, n - c);
        for (std::size_t length = 1; length <= longest; ++length) {
            candidate.assign(normalized, offsets[c], offsets[c + length] - offsets[c]);
            const auto found = pieceToId_.find(candidate);
            if (found == pieceToId_.end()) continue;
            const float score = pieces_[static_cast<std::size_t>(found->second)].score + best[c];
            // Strictly greater: of equal totals the earliest-starting last piece stays.
            if (score > best[c + length]) {
                best[c + length] = score;
                back[c + length] = {found->second, c};
            }
        }
    }
    if (best[n] == minusInfinity) return fallbackEncode(platform::text::codePoints(normalized));
    std::vector<int64_t> ids;
    // Each start lies before its position, so the walk ends at 0; it collects ids from last to
    // first, hence the reversal.
    for (std::size_t position = n; position > 0; position = back[position].start) {
        ids.push_back(back[position].pieceId);
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

// A scalar with no piece of its own is dropped without a marker, so the result can be shorter than
// the text or even empty.
std::vector<int64_t> SentencePieceTokenizer::fallbackEncode(const std::vector<char32_t>& scalars) const {
    std::vector<int64_t> ids;
    std::string single;
    for (char32_t scalar : scalars) {
        single.clear();
        platform::text::appendCodePoint(single, scalar);
        const auto found = pieceToId_.find(single);
        if (found != pieceToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace brenvo
