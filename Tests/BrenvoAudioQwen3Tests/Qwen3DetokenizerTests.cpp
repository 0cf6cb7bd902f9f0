#include "BrenvoAudio/ASR/Qwen3/Qwen3Detokenizer.h"

#include <gtest/gtest.h>

#include <set>

namespace brenvo {
namespace {

TEST(Qwen3Detokenizer, ByteTableIsTheInverseOfByteLevelBpe) {
    std::set<int> bytes;
    int mapped = 0;
    for (char32_t scalar = 0; scalar < 0x200; ++scalar) {
        if (auto byte = Qwen3Detokenizer::byteForScalar(scalar)) {
            bytes.insert(*byte);
            ++mapped;
        }
    }
    EXPECT_EQ(mapped, 256);
    EXPECT_EQ(bytes.size(), 256u);
    const std::pair<char32_t, int> cases[] = {
        {U'!', 33}, {U'~', 126}, {0xA1, 161},  {0xAC, 172},  {0xAE, 174},  {0xFF, 255},
        {0x100, 0}, {0x120, 32}, {0x121, 127}, {0x142, 160}, {0x143, 173},
    };
    for (const auto& [scalar, byte] : cases)
        EXPECT_EQ(Qwen3Detokenizer::byteForScalar(scalar), byte) << static_cast<unsigned>(scalar);
    EXPECT_EQ(Qwen3Detokenizer::byteForScalar(U' '), std::nullopt);
    EXPECT_EQ(Qwen3Detokenizer::byteForScalar(0x144), std::nullopt);
}

TEST(Qwen3Detokenizer, DecodesPiecesAfterTheTranscriptMarker) {
    const std::unordered_map<std::int64_t, std::string> vocab = {
        {1, "language"},
        {2,
         "\xC4\xA0"
         "English"},
        {3,
         "\xC4\xA0"
         "hello"},
        {4,
         "\xC4\xA0"
         "world"},
        // "é" as byte-level BPE: bytes C3 A9 are the characters U+00C3 and U+00A9.
        {5, "\xC3\x83\xC2\xA9"},
        {6, "\xC4\x8A"},  // U+010A stands for byte 10, a newline
        // An em space (bytes E2 80 83) and a medium mathematical space (E2 81 9F).
        {7, "\xC3\xA2\xC4\xA2\xC4\xA5"},
        {8, "\xC3\xA2\xC4\xA3\xC5\x81"},
    };
    struct Case {
        std::vector<std::int32_t> ids;
        std::string expected;
    };
    const Case cases[] = {
        {{1, 2, 151704, 3, 4}, "hello world"},
        {{3, 4}, "hello world"},
        {{3, 151704, 151704, 4}, "world"},
        {{151704}, ""},
        {{3, 999999, 151645, 4, 6}, "hello world"},  // unknown ids are skipped; trailing newline trimmed
        {{3, 5}, "hello\xC3\xA9"},
        {{7, 8, 3, 8, 4, 7, 6}, "hello\xE2\x81\x9F world"},  // Unicode spaces trimmed at the ends only
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Qwen3Detokenizer::decodeTokens(c.ids, vocab), c.expected);
}

TEST(Qwen3Detokenizer, InvalidUtf8FallsBackToTheAsciiOfThePieces) {
    // A lone continuation byte (0x80 is U+0122 in the byte table) makes the bytes invalid UTF-8.
    const std::unordered_map<std::int64_t, std::string> vocab = {{1, "ok\xC4\xA2"},
                                                                 {2,
                                                                  "\xC4\xA0"
                                                                  "fine"}};
    EXPECT_EQ(Qwen3Detokenizer::decodeTokens({1, 2}, vocab), "okfine");

    // The fallback keeps whole characters: "e" + a combining acute accent is one character of two
    // scalars and goes; CR LF is one character of two ASCII scalars and stays.
    const std::unordered_map<std::int64_t, std::string> accented = {{1, "ok\xC4\xA2"}, {2, "e\xCC\x81x\r\ny\xC3\xA9z"}};
    EXPECT_EQ(Qwen3Detokenizer::decodeTokens({1, 2}, accented), "okx\r\nyz");
}

}  // namespace
}  // namespace brenvo
