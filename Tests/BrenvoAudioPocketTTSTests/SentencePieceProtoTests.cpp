/*
 * Tests a strict reader of protobuf wire bytes that collects each length-delimited top-level field
 * 1 as a piece, with a text (field 1) and a float score (field 2). The inputs are joined by hand
 * from small helpers: a key made of field number and wire type, then the value. Accepted inputs
 * are checked by the pieces they give, refused ones through parseFailure by their error case.
 */
#include "BrenvoAudio/TTS/PocketTTS/SentencePieceProto.h"
#include "TestSupport/PocketTTS/SentencePieceBytes.h"

#include <gtest/gtest.h>

namespace {

using namespace pockettts_test;
using brenvo::SentencePieceProto;
using Case = SentencePieceProto::ParseError::Case;
using Piece = SentencePieceProto::Piece;

// Gives the case of the ParseError. If the bytes are accepted, the failure is recorded first; the
// value returned then only satisfies the return type, so a test that expects invalidData fails as
// well.
Case parseFailure(const Bytes& bytes) {
    try {
        SentencePieceProto::parse(bytes);
    } catch (const SentencePieceProto::ParseError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "parse accepted the bytes";
    return Case::invalidData;
}

TEST(SentencePieceProto, ReadsPiecesInFileOrderAndStepsOverOtherFields) {
    // Each wire type is stepped over by its own rule: a varint up to its first byte below 0x80,
    // type 1 by 8 bytes, type 5 by 4, type 2 by its length. One byte too many or too few would
    // lose the piece "x" at the end.
    const Bytes bytes = key(5, 0) + varint(300)                                   // top-level varint
                        + lengthDelimited(1, pieceBody("\xE2\x96\x81hi", -1.5f))  //
                        + key(7, 1) + Bytes(8, 0xAB)                              // 64-bit field
                        + lengthDelimited(2, text("trainer settings"))            // other message
                        + key(9, 5) + Bytes(4, 0x11)                              // 32-bit field
                        + lengthDelimited(1, pieceBody("x", 2.25f));
    EXPECT_EQ(SentencePieceProto::parse(bytes), (std::vector<Piece>{{"\xE2\x96\x81hi", -1.5f}, {"x", 2.25f}}));
}

// Absent fields leave an empty text and a score of 0. An empty message still counts as a piece, so
// the positions of later pieces do not shift.
TEST(SentencePieceProto, EmptyAndMissingFields) {
    EXPECT_TRUE(SentencePieceProto::parse({}).empty());
    EXPECT_TRUE(SentencePieceProto::parse(lengthDelimited(2, text("no pieces"))).empty());
    // An empty piece message, and a piece with a text only.
    EXPECT_EQ(SentencePieceProto::parse(lengthDelimited(1, {}) + lengthDelimited(1, lengthDelimited(1, text("a")))),
              (std::vector<Piece>{{"", 0.0f}, {"a", 0.0f}}));
}

TEST(SentencePieceProto, LastOccurrenceWinsAndWrongWireTypesAreSkipped) {
    const Bytes twice =
        lengthDelimited(1, text("first")) + fixed32(2, 1.0f) + lengthDelimited(1, text("second")) + fixed32(2, 3.0f);
    // Score as a varint and as a 64-bit value; text as a 32-bit value: none of them is read.
    const Bytes wrongTypes = lengthDelimited(1, text("kept")) + key(2, 0) + varint(7) + key(2, 1) + Bytes(8, 0x40) +
                             key(1, 5) + Bytes(4, 0x41);
    const Bytes bytes = lengthDelimited(1, twice) + key(1, 0) + varint(42)  // a varint field 1 is not a piece
                        + lengthDelimited(1, wrongTypes);
    EXPECT_EQ(SentencePieceProto::parse(bytes), (std::vector<Piece>{{"second", 3.0f}, {"kept", 0.0f}}));
}

TEST(SentencePieceProto, TenByteVarints) {
    // Nine continuation bytes and a last byte of 0x01 set bit 63: a valid key of a varint field.
    const Bytes bit63 = key(4, 0) + Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    EXPECT_TRUE(SentencePieceProto::parse(bit63 + lengthDelimited(1, {})).size() == 1);
    // Eleven bytes. A 64-bit value needs at most ten: nine with 7 bits each make 63, and the tenth
    // holds the last bit.
    const Bytes tooLong = key(4, 0) + Bytes(10, 0x80) + Bytes{0x00};
    EXPECT_EQ(parseFailure(tooLong), Case::invalidData);
}

// In the UTF-8 case, 0xC3 opens a two-byte sequence but 0x28 is no continuation byte.
TEST(SentencePieceProto, StrictErrors) {
    // A value must end within its enclosing message. Some cases therefore put further bytes after
    // a piece, which a reader bounded only by the whole input would take. A length of 2^64 - 1
    // would wrap round if added to the position, yet must count as running past the end.
    const struct {
        const char* name;
        Bytes bytes;
        Case expected;
    } cases[] = {
        {"group start at top level", key(1, 3), Case::invalidData},
        {"group end at top level", key(4, 4), Case::invalidData},
        {"wire type 6", key(2, 6), Case::invalidData},
        {"wire type 7 inside a piece", lengthDelimited(1, key(3, 7)), Case::invalidData},
        {"trailing continuation byte", lengthDelimited(1, {}) + Bytes{0x80}, Case::unexpectedEnd},
        {"length beyond the data", key(1, 2) + varint(5) + Bytes{1, 2}, Case::unexpectedEnd},
        {"length that would overflow", key(2, 2) + varint(~uint64_t{0}), Case::unexpectedEnd},
        {"64-bit value cut off", key(3, 1) + Bytes(7, 0), Case::unexpectedEnd},
        {"32-bit value cut off", key(3, 5) + Bytes(3, 0), Case::unexpectedEnd},
        {"score cut off by the piece's end", lengthDelimited(1, key(2, 5) + Bytes{0, 0}) + Bytes(8, 0),
         Case::unexpectedEnd},
        // The varint would go on into the bytes after the piece, which do exist.
        {"varint cut off by the piece's end", key(1, 2) + varint(2) + key(3, 0) + Bytes{0x80} + Bytes{0x01, 0x08, 0x01},
         Case::unexpectedEnd},
        {"text cut off by the piece's end", lengthDelimited(1, key(1, 2) + varint(4) + text("ab")) + text("cdef"),
         Case::unexpectedEnd},
        {"invalid UTF-8 text", model({{"ok", 0.0f}}) + lengthDelimited(1, lengthDelimited(1, Bytes{0x61, 0xC3, 0x28})),
         Case::invalidUtf8},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(parseFailure(testCase.bytes), testCase.expected);
    }
}

TEST(SentencePieceProto, TrailingSkippableFieldIsAccepted) {
    // The field ends exactly with the data: four bytes are enough for a 32-bit value, while three
    // are refused above.
    EXPECT_EQ(SentencePieceProto::parse(model({{"a", 1.0f}}) + key(6, 5) + Bytes(4, 0)).size(), 1u);
}

}  // namespace
