/*
 * Prepares text and resources for Kokoro synthesis. Text is cleaned first, and its words can then
 * be checked against the loaded lexicon, with the grapheme-to-phoneme models required when a word
 * is absent. Calls for models and lexicon files go to the objects bound in the calling thread's
 * context and throw when none is bound. The lexicon cache, by contrast, is shared by the whole
 * process and should be loaded before the coverage check reads its maps.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroModelUtilities.h"

#include "BrenvoAudio/TTS/G2P/G2PModel.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisContext.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroVocabulary.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/Core/Environment.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>
#include <vector>

namespace brenvo::KokoroSynthesizer {

std::string removeDelimiterCharacters(std::string_view text) {
    const auto& delimiters = TtsConstants::delimiterCharacters();
    std::string out;
    out.reserve(text.size());
    for (char32_t c : platform::text::codePoints(text))
        if (!delimiters.count(c)) platform::text::appendCodePoint(out, c);
    return out;
}

std::string sanitizeInput(std::string_view text) {
    using platform::text::isWhitespace;
    const std::string trimmed = platform::text::trimmed(text, isWhitespace);
    if (trimmed.empty()) throw TTSError::processingFailed("Input text is empty");
    // Delimiters go before white space is collapsed, because removing one can bring two spaces
    // together: "a ( b" becomes "a  b" and then "a b". The second trim handles text such as "( hi
    // )", which starts and ends with a space once its brackets are gone.
    const std::string collapsed = TtsConstants::whitespacePattern().replaceAll(removeDelimiterCharacters(trimmed), " ");
    std::string result = platform::text::trimmed(collapsed, isWhitespace);
    if (result.empty()) throw TTSError::processingFailed("Input text is empty after stripping parentheses");
    return result;
}

void ensureRequiredFiles() {
    Context::requireLexiconAssets()->ensureCoreAssets();
}

void loadModel(std::optional<ModelNames::TTS::Variant> variant) {
    const auto cache = Context::requireModelCache();
    if (variant)
        cache->loadModelsIfNeeded(std::unordered_set<ModelNames::TTS::Variant>{*variant});
    else
        cache->loadModelsIfNeeded(std::nullopt);
}

platform::ml::Model model(ModelNames::TTS::Variant variant) {
    return Context::requireModelCache()->model(variant);
}

// The vocabulary's keys become the set of allowed phonemes handed to the lexicon cache.
void loadSimplePhonemeDictionary() {
    const std::filesystem::path kokoro = TtsModels::getCacheDirectory() / "Models" / "kokoro";
    const KokoroVocabulary::Map& vocabulary = KokoroVocabulary::shared().getVocabulary();
    std::unordered_set<std::string> allowed;
    allowed.reserve(vocabulary.size());
    for (const auto& entry : vocabulary) allowed.insert(entry.first);
    lexiconCache().ensureLoaded(kokoro, allowed);
}

// Splits the text at white space and collects words the lexicon lacks. If there are any, it checks
// that the G2P models load; it does not convert the words itself.
void validateTextHasDictionaryCoverage(std::string_view text) {
    const std::string lowered = platform::text::lowercased(text);
    const auto maps = lexiconCache().maps();
    std::vector<std::string> outOfVocabulary;
    std::string word;
    // Keeps letters, marks, digits and apostrophes, with curly apostrophes made straight, so
    // "Don’t," is looked up as "don't". A token of punctuation alone becomes empty and is not
    // counted as missing.
    auto consider = [&](const std::string& raw) {
        std::string normalized;
        for (char32_t c : platform::text::codePoints(platform::text::lowercased(raw))) {
            if (c == U'\u2019' || c == U'\u2018') c = U'\'';
            if (platform::text::isLetterOrMark(c) || platform::text::isDecimalDigit(c) || c == U'\'')
                platform::text::appendCodePoint(normalized, c);
        }
        if (normalized.empty() || maps->lower.count(normalized)) return;
        outOfVocabulary.push_back(normalized);
    };
    for (char32_t c : platform::text::codePoints(lowered)) {
        if (platform::text::isWhitespace(c)) {
            if (!word.empty()) consider(word);
            word.clear();
            // Eight misses are enough for the error sample, so scanning stops. Repeated words
            // count here, as duplicates are removed later.
            if (outOfVocabulary.size() >= 8) break;
        } else {
            platform::text::appendCodePoint(word, c);
        }
    }
    // The last word has no white space after it to trigger the check in the loop.
    if (!word.empty() && outOfVocabulary.size() < 8) consider(word);
    if (outOfVocabulary.empty()) return;

    // Sorting UTF-8 bytes orders by Unicode scalar value.
    const std::set<std::string> distinct(outOfVocabulary.begin(), outOfVocabulary.end());
    std::string sample;
    int taken = 0;
    for (const std::string& w : distinct) {
        // Stops at the sixth distinct word, so the message names at most five.
        if (taken++ == 5) break;
        sample += (sample.empty() ? "" : ", ") + w;
    }
    try {
        G2PModel::shared().ensureModelsAvailable();
    } catch (const std::exception& error) {
        if (platform::environmentHas("CI")) {
            std::printf(
                "Warning: G2P models unavailable in CI environment. OOV words (%s) will be skipped or incorrect.\n",
                sample.c_str());
            std::fflush(stdout);
            return;
        }
        throw TTSError::processingFailed("G2P models unavailable but required for OOV words (" + sample +
                                         "): " + error.what());
    }
}

// Sums sizes without throwing. A failed step of the walk ends it and returns the total so far,
// while an entry whose type or size cannot be read is skipped, which is why entries have their own
// error code.
int64_t directorySize(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, error);
    if (error) return 0;
    int64_t total = 0;
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code entryError;
        const bool isDirectory = it->is_directory(entryError);
        if (entryError || isDirectory) continue;
        const auto size = it->file_size(entryError);
        if (!entryError) total += static_cast<int64_t>(size);
    }
    return total;
}

}  // namespace brenvo::KokoroSynthesizer
