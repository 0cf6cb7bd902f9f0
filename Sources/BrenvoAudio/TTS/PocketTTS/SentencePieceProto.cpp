/*
 * Walks serialized protocol-buffer bytes with a single moving offset and collects the messages
 * held in top-level field 1. The outer loop reads a key, then either steps over the value or hands
 * its byte range to the piece reader, which runs the same kind of loop inside that range. Both
 * loops advance through the same two bounds-checked helpers, so a truncated or overlong value ends
 * in a ParseError before its bytes are read.
 */
#include "BrenvoAudio/TTS/PocketTTS/SentencePieceProto.h"

#include "Platform/Text/Utf8.h"

#include <cstring>

namespace brenvo {

namespace {

std::string describe(SentencePieceProto::ParseError::Case errorCase) {
    switch (errorCase) {
        case SentencePieceProto::ParseError::Case::invalidData:
            return "The SentencePiece model is not valid protocol-buffer data";
        case SentencePieceProto::ParseError::Case::unexpectedEnd:
            return "The SentencePiece model ends unexpectedly";
        case SentencePieceProto::ParseError::Case::invalidUtf8:
            return "A SentencePiece piece text is not valid UTF-8";
    }
    return "The SentencePiece model cannot be read";
}

using Case = SentencePieceProto::ParseError::Case;

}  // namespace

SentencePieceProto::ParseError::ParseError(Case errorCase) : LocalizedError(describe(errorCase)), case_(errorCase) {}

// Reads seven bits per byte, lowest group first, and leaves offset just past the last byte used.
// The bytes AC 02 give 0x2C + (2 << 7) = 300. A tenth byte that still has its top bit set is
// invalidData, while running out of bytes is unexpectedEnd.
uint64_t SentencePieceProto::readVarint(const uint8_t* bytes, std::size_t count, std::size_t& offset) {
    if (offset >= count) throw ParseError(Case::unexpectedEnd);
    uint64_t value = 0;
    for (int index = 0; index < 10; ++index) {
        if (offset >= count) {
            offset = count;
            throw ParseError(Case::unexpectedEnd);
        }
        const uint8_t byte = bytes[offset++];
        // The tenth byte holds only bit 63.
        const uint64_t bits = index == 9 ? (byte & 0x01u) : (byte & 0x7Fu);
        value |= bits << (7 * index);
        if ((byte & 0x80u) == 0) return value;
    }
    throw ParseError(Case::invalidData);
}

std::size_t SentencePieceProto::valueEnd(std::size_t offset, uint64_t length, std::size_t limit) {
    // A length beyond what is left (including one that would overflow) runs past the end.
    if (offset > limit || length > limit - offset) throw ParseError(Case::unexpectedEnd);
    return offset + static_cast<std::size_t>(length);
}

// Starts from an empty text and score 0, so absent fields keep those values and a repeated field
// keeps its last one. Reads are limited by end, not by the file size, so a bad length inside a
// piece cannot reach into the next message.
SentencePieceProto::Piece SentencePieceProto::parsePiece(const uint8_t* bytes, std::size_t start, std::size_t end) {
    Piece result;
    std::size_t position = start;
    while (position < end) {
        const uint64_t key = readVarint(bytes, end, position);
        const uint64_t field = key >> 3;
        switch (key & 0x07u) {
            case 0:
                readVarint(bytes, end, position);
                break;
            case 1:
                position = valueEnd(position, 8, end);
                break;
            case 2: {
                const uint64_t length = readVarint(bytes, end, position);
                const std::size_t valueEndPosition = valueEnd(position, length, end);
                if (field == 1) {
                    std::string text(reinterpret_cast<const char*>(bytes + position), valueEndPosition - position);
                    if (!platform::text::isValidUtf8(text)) throw ParseError(Case::invalidUtf8);
                    result.piece = std::move(text);
                }
                position = valueEndPosition;
                break;
            }
            case 5: {
                const std::size_t valueEndPosition = valueEnd(position, 4, end);
                if (field == 2) {
                    // The bytes are put together as little-endian whatever the host's order;
                    // memcpy then reinterprets the bits as a float without breaking aliasing
                    // rules.
                    const uint32_t bits = static_cast<uint32_t>(bytes[position]) |
                                          (static_cast<uint32_t>(bytes[position + 1]) << 8) |
                                          (static_cast<uint32_t>(bytes[position + 2]) << 16) |
                                          (static_cast<uint32_t>(bytes[position + 3]) << 24);
                    std::memcpy(&result.score, &bits, sizeof bits);
                }
                position = valueEndPosition;
                break;
            }
            default:
                throw ParseError(Case::invalidData);
        }
    }
    return result;
}

std::vector<SentencePieceProto::Piece> SentencePieceProto::parse(const std::vector<uint8_t>& data) {
    std::vector<Piece> pieces;
    const uint8_t* bytes = data.data();
    const std::size_t count = data.size();
    std::size_t position = 0;
    while (position < count) {
        const uint64_t key = readVarint(bytes, count, position);
        // The key's low three bits are the wire type and the rest is the field number: 0x0A is
        // field 1, type 2. Types 3, 4, 6 and 7 are refused, as no length is known to step over.
        const uint64_t field = key >> 3;
        switch (key & 0x07u) {
            case 0:
                readVarint(bytes, count, position);
                break;
            case 1:
                position = valueEnd(position, 8, count);
                break;
            case 5:
                position = valueEnd(position, 4, count);
                break;
            case 2: {
                const uint64_t length = readVarint(bytes, count, position);
                const std::size_t end = valueEnd(position, length, count);
                // A zero-length message still adds a default piece; dropping it would shift the
                // ids of the pieces after it.
                if (field == 1) pieces.push_back(parsePiece(bytes, position, end));
                position = end;
                break;
            }
            default:
                throw ParseError(Case::invalidData);
        }
    }
    return pieces;
}

}  // namespace brenvo
