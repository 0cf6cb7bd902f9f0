#pragma once
// Model input and variant for each Kokoro chunk: the two token capacities, phonemes to ids
// (a 0 at each end), the 5 s / 15 s choice and the synthesis's work items.
//
//   auto capacities = KokoroSynthesizer::capacities(std::nullopt);          // needs a model cache bound
//   auto ids = KokoroSynthesizer::phonemesToInputIds(chunk.phonemes, vocabulary);
//   auto entries = KokoroSynthesizer::buildChunkEntries(chunks, vocabulary, std::nullopt, capacities);
//
// Without a preference a chunk stays on the 5 s variant up to min(short capacity, 71) ids.
// Thread-safety: stateless; any thread.
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisRecords.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroVocabulary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvo::KokoroSynthesizer {

TokenCapacities capacities(std::optional<Variant> preference);
int64_t tokenBudget(std::optional<Variant> preference);
int64_t tokenLength(Variant variant);
std::vector<int32_t> phonemesToInputIds(const std::vector<std::string>& phonemes,
                                        const KokoroVocabulary::Map& vocabulary);
std::vector<int32_t> phonemesToInputIds(const std::vector<std::string>& phonemes);
Variant selectVariant(int64_t tokenCount, std::optional<Variant> preference, const TokenCapacities& capacities);
std::vector<ChunkEntry> buildChunkEntries(const std::vector<TextChunk>& chunks, const KokoroVocabulary::Map& vocabulary,
                                          std::optional<Variant> preference, const TokenCapacities& capacities);

}  // namespace brenvo::KokoroSynthesizer
