#pragma once
// A unigram SentencePiece tokenizer reduced to what PocketTTS needs: spaces become word-boundary
// marks ("▁"), one mark goes in front, and the segmentation with the highest total score is found
// by a Viterbi search over Unicode scalars. Text the vocabulary cannot cover is encoded one scalar
// at a time instead. Every piece, control pieces included, is an ordinary entry.
//
//   brenvo::SentencePieceTokenizer tokenizer(modelBytes);          // throws SentencePieceProto::ParseError
//   std::vector<int64_t> ids = tokenizer.encode("Hello world");
//
// Piece texts are compared code point by code point (no canonical equivalence).
// Thread-safety: immutable after construction; encode from any number of threads.
#include "BrenvoAudio/TTS/PocketTTS/SentencePieceProto.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brenvo {

class SentencePieceTokenizer {
public:
    explicit SentencePieceTokenizer(const std::vector<uint8_t>& modelData);

    /// Token ids in text order; an empty text gives an empty list. Never fails.
    std::vector<int64_t> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
    /// Length of the longest piece, in Unicode scalars.
    std::size_t maxPieceLength() const { return maxPieceLength_; }

private:
    std::vector<int64_t> viterbiDecode(const std::string& normalized) const;
    std::vector<int64_t> fallbackEncode(const std::vector<char32_t>& scalars) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    std::unordered_map<std::string, int64_t> pieceToId_;
    std::size_t maxPieceLength_ = 0;
};

}  // namespace brenvo
