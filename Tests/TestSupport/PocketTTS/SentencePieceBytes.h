#pragma once
// Hand-built protocol-buffer bytes of SentencePiece models, for the reader's and tokenizer's tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pockettts_test {

using Bytes = std::vector<uint8_t>;

inline Bytes varint(uint64_t value) {
    Bytes out;
    do {
        uint8_t byte = value & 0x7Fu;
        value >>= 7;
        if (value != 0) byte |= 0x80u;
        out.push_back(byte);
    } while (value != 0);
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes key(uint64_t field, uint64_t wireType) {
    return varint((field << 3) | wireType);
}

inline Bytes lengthDelimited(uint64_t field, const Bytes& value) {
    return key(field, 2) + varint(value.size()) + value;
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes fixed32(uint64_t field, float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    return key(field, 5) + Bytes{uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

/// The body of one piece message: text (field 1), score (field 2) and type (field 3, varint).
inline Bytes pieceBody(const std::string& pieceText, float score) {
    return lengthDelimited(1, text(pieceText)) + fixed32(2, score) + key(3, 0) + varint(1);
}

/// A whole model whose vocabulary is `pieces`, in order.
inline Bytes model(const std::vector<std::pair<std::string, float>>& pieces) {
    Bytes out;
    for (const auto& [pieceText, score] : pieces) out = out + lengthDelimited(1, pieceBody(pieceText, score));
    return out;
}

}  // namespace pockettts_test
