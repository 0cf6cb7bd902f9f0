#pragma once
// The text side of PocketTTS: whole texts cut into chunks of at most 50 tokens (by sentences,
// then clauses, then words, packed greedily back together), each chunk cleaned before it is
// tokenised, and a frame budget per chunk.
//
//   auto chunks = PocketTtsSynthesizer::chunkText(text, tokenizer, PocketTtsConstants::maxTokensPerChunk);
//   auto [normalized, framesAfterEos] = PocketTtsSynthesizer::normalizeText(chunks[0]);
//   int64_t budget = PocketTtsSynthesizer::estimateMaxFrames(chunks[0]);
//
// Nothing is cut inside a word: a piece that alone exceeds the limit becomes a chunk of its own.
// Thread-safety: pure functions.
#include "BrenvoAudio/TTS/PocketTTS/SentencePieceTokenizer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvo::PocketTtsSynthesizer {

std::vector<std::string> chunkText(std::string_view text, const SentencePieceTokenizer& tokenizer, int64_t maxTokens);
/// The cleaned chunk and its frames-after-end count (3 for fewer than 5 words, else 1).
std::pair<std::string, int64_t> normalizeText(std::string_view text);
/// The words of a text: the pieces between runs of white space of any kind, line breaks included.
std::vector<std::string> words(std::string_view text);
/// (words + 2) × 12.5, truncated.
int64_t estimateMaxFrames(std::string_view text);

}  // namespace brenvo::PocketTtsSynthesizer
