#pragma once
// Synthetic grapheme-to-phoneme models for the front-end tests (real TorchScript modules).
//
// English: graphemes "a"…"z" have ids 4…29 and phoneme ids 4…29 read as the same letter, except
// "q", whose phoneme "Q" no vocabulary allows. The "echo" decoder spells the word back; it ends at
// once unless the decoder inputs (positions 2…n+1, causal mask) are right.
// Multilingual: the decoder echoes the bytes after the prompt prefix (ids are bytes + 3); it ends
// at once unless the first input id is 63 ("<" + 3).
#include <filesystem>
#include <string>

namespace frontendtests {

enum class DecoderScript { echo, neverEnds, firstIsEnd };

/// Writes g2p_vocab.json, G2PEncoder.mlmodelc and G2PDecoder.mlmodelc into `folder`.
void writeEnglishG2P(const std::filesystem::path& folder, DecoderScript script = DecoderScript::echo,
                     const std::string& vocabularyJson = "");
/// The vocabulary the English models expect.
std::string englishVocabularyJson();
/// Writes MultilingualG2PEncoder.mlmodelc and MultilingualG2PDecoder.mlmodelc into `folder`.
/// `halfCharacter` makes the decoder emit one lone UTF-8 lead byte and stop.
void writeMultilingualG2P(const std::filesystem::path& folder, DecoderScript script = DecoderScript::echo,
                          bool halfCharacter = false);

/// The HOME of the test process: the shared models live under its synthesis cache.
const std::filesystem::path& testHome();

}  // namespace frontendtests
