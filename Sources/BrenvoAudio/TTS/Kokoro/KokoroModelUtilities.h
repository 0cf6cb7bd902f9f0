#pragma once
// The Kokoro synthesiser's small entry points and checks: input cleaning, the lexicon file and the
// models, the lexicon loaded against the phoneme vocabulary, dictionary coverage, folder sizes.
//
//   std::string text = KokoroSynthesizer::sanitizeInput("  Hello (world)  ");   // "Hello world"
//   KokoroSynthesizer::loadModel(ModelNames::TTS::Variant::fiveSecond);          // needs a model cache bound
//
// Errors are TTSError::processingFailed with fixed texts; errors of what is called pass through.
// Thread-safety: stateless; any thread.
#include "BrenvoAudio/ModelNames.h"
#include "Platform/ML/Model.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenvo::KokoroSynthesizer {

/// Trimmed, brackets removed, white-space runs collapsed to one space, trimmed again.
/// Throws "Input text is empty" / "Input text is empty after stripping parentheses".
std::string sanitizeInput(std::string_view text);
std::string removeDelimiterCharacters(std::string_view text);
/// The bound lexicon asset manager's ensureCoreAssets (it never fails for a missing file).
void ensureRequiredFiles();
/// The bound model cache's loadModelsIfNeeded for the variant (none: its default set).
void loadModel(std::optional<ModelNames::TTS::Variant> variant = std::nullopt);
/// The bound model cache's model of the variant.
platform::ml::Model model(ModelNames::TTS::Variant variant);
/// Makes sure the shared lexicon cache is loaded and filtered to the vocabulary's phonemes.
void loadSimplePhonemeDictionary();
/// Fails when words the lexicon lacks need the grapheme-to-phoneme model and it cannot load
/// (outside CI, where it only prints a warning).
void validateTextHasDictionaryCoverage(std::string_view text);
/// Bytes of the regular files under the folder, recursively; 0 when it cannot be listed.
int64_t directorySize(const std::filesystem::path& folder);

}  // namespace brenvo::KokoroSynthesizer
