#pragma once
// A minimal reader of SentencePiece model files: it walks the protocol-buffer wire format itself
// and takes out only the vocabulary (each piece's text and score, in file order). A piece's id
// is its position in the returned list. Every other field is stepped over uninterpreted.
//
//   std::vector<brenvo::SentencePieceProto::Piece> pieces = brenvo::SentencePieceProto::parse(bytes);
//   catch (const brenvo::SentencePieceProto::ParseError& e) { e.errorCase() == ParseError::Case::unexpectedEnd }
//
// Thread-safety: pure functions.
#include "Platform/Core/LocalizedError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brenvo {

class SentencePieceProto {
public:
    SentencePieceProto() = delete;

    struct Piece {
        std::string piece;  // UTF-8 text; empty when the piece message has none
        float score = 0.0f;
        bool operator==(const Piece&) const = default;
    };

    class ParseError : public platform::LocalizedError {
    public:
        enum class Case { invalidData, unexpectedEnd, invalidUtf8 };
        explicit ParseError(Case errorCase);
        Case errorCase() const { return case_; }
        bool operator==(const ParseError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    /// The pieces of a whole model file, in file order. Throws `ParseError`; never a partial list.
    static std::vector<Piece> parse(const std::vector<uint8_t>& data);

private:
    static uint64_t readVarint(const uint8_t* bytes, std::size_t count, std::size_t& offset);
    static Piece parsePiece(const uint8_t* bytes, std::size_t start, std::size_t end);
    /// The end of a value of `length` bytes starting at `offset`, checked against `limit`.
    static std::size_t valueEnd(std::size_t offset, uint64_t length, std::size_t limit);
};

}  // namespace brenvo
