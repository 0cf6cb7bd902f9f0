/*
 * Turns a vocabulary file into a context whose term texts have passed the sanitiser. Both loaders
 * read the whole file into memory, parse it, clean each term text and its aliases, and append what
 * is left in file order; a term that cleans to nothing is dropped while the rest still load. The
 * JSON path carries over weights, token ids and thresholds, whereas the plain-text path gives a
 * fixed weight and leaves the thresholds at their defaults. Read and decoding errors leave as
 * exceptions, so a caller gets no partly filled context.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyContext.h"

#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/FileError.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <fstream>
#include <sstream>

namespace brenvo {

namespace {

namespace text = platform::text;

// Binary mode keeps the bytes as stored, with no newline translation, so decoding and line
// splitting are left to the loaders. An empty file gives an empty string, which the plain-text
// loader turns into a vocabulary without terms.
std::string readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw platform::FileError(platform::FileError::Code::fileNoSuchFile, file,
                                  "The file \"" + file.filename().string() + "\" couldn't be opened.");
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) {
        throw platform::FileError(platform::FileError::Code::fileReadCorruptFile, file,
                                  "The file \"" + file.filename().string() + "\" couldn't be read.");
    }
    return contents.str();
}

bool isNewlineOrWhitespace(char32_t c) {
    return text::isNewline(c) || text::isWhitespace(c);
}

// An absent list stays absent, and a list whose entries all clean to nothing becomes absent too,
// so a loaded term never carries an empty alias list: {"\t"} gives nullopt. Warnings about aliases
// are discarded here.
std::optional<std::vector<std::string>> sanitizedAliases(const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases) return std::nullopt;
    std::vector<std::string> kept;
    for (const std::string& alias : *aliases) {
        std::string sanitized = CustomVocabularyContext::sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::string joined(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? separator : "") + pieces[i];
    return out;
}

}  // namespace

// Apart from the whitespace removal, the text comes back as given and the warnings only report:
// "Café" keeps its accent. "Ka\tvel" becomes "Kavel", but a no-break space in a text without
// control characters stays.
CustomVocabularyContext::SanitizedTerm CustomVocabularyContext::sanitizeVocabularyTerm(const std::string& input) {
    SanitizedTerm result{input, {}};
    std::vector<char32_t> scalars = text::codePoints(input);
    bool hasControl = false;
    for (char32_t c : scalars) hasControl = hasControl || text::isControl(c);
    if (hasControl) {
        result.warnings.emplace_back("contains control characters");
        // Only whitespace goes: tabs, newlines, no-break spaces. Plain spaces and other control or
        // format characters stay.
        std::string rebuilt;
        for (char32_t c : scalars) {
            const bool space = text::isNewline(c) || text::isSpaceSeparatorOrTab(c);
            if (!space || c == U' ') text::appendCodePoint(rebuilt, c);
        }
        result.sanitized = std::move(rebuilt);
        // The checks below must see the cleaned text, or a removed newline would still count as an
        // unusual character.
        scalars = text::codePoints(result.sanitized);
    }
    // Canonical comparison keeps a mere difference between composed and decomposed forms from
    // counting as a diacritic.
    if (!text::canonicallyEqual(result.sanitized, text::foldingDiacritics(result.sanitized))) {
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    }
    bool hasDigit = false, hasUnusual = false;
    for (char32_t c : scalars) {
        hasDigit = hasDigit || text::isDecimalDigit(c);
        // Digits are not in the usual set, so a term such as "R2" gets both the number warning and
        // the unusual-character one.
        const bool usual = text::isLetterOrMark(c) || text::isSpaceSeparatorOrTab(c) || c == U'-' || c == U'\'';
        hasUnusual = hasUnusual || !usual;
    }
    if (hasDigit) result.warnings.emplace_back("contains numbers");
    if (hasUnusual) result.warnings.emplace_back("contains unusual characters");
    return result;
}

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& file) {
    const AppLogger logger("CustomVocabulary");
    const CustomVocabularyConfig config = CustomVocabularyConfig::fromJSONText(readWholeFile(file));
    CustomVocabularyContext context;
    for (std::size_t i = 0; i < config.terms.size(); ++i) {
        const CustomVocabularyTerm& term = config.terms[i];
        const SanitizedTerm sanitized = sanitizeVocabularyTerm(term.text);
        // The term text is the user's own: the lines that quote it stay off standard error, and the
        // warning there names the term by its position only.
        if (!sanitized.warnings.empty()) {
            logger.info("Term '" + term.text + "': " + joined(sanitized.warnings, ", "));
            logger.warning("Vocabulary term " + std::to_string(i + 1) + ": " + joined(sanitized.warnings, ", "));
        }
        if (sanitized.sanitized.empty()) {
            logger.info("Term '" + term.text + "' is empty after sanitization, skipping");
            logger.warning("Vocabulary term " + std::to_string(i + 1) + " is empty after sanitization, skipping");
            continue;
        }
        // Going through the constructor derives textLowercased from the cleaned text instead of
        // the raw one.
        context.terms.emplace_back(sanitized.sanitized, term.weight, sanitizedAliases(term.aliases), term.tokenIds,
                                   term.ctcTokenIds);
    }
    // A threshold the document leaves out keeps the default that the context was created with.
    if (config.alpha) context.alpha = *config.alpha;
    if (config.minCtcScore) context.minCtcScore = *config.minCtcScore;
    if (config.minSimilarity) context.minSimilarity = *config.minSimilarity;
    if (config.minCombinedConfidence) context.minCombinedConfidence = *config.minCombinedConfidence;
    if (config.minTermLength) context.minTermLength = *config.minTermLength;
    return context;
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& file) {
    const std::string contents = readWholeFile(file);
    if (!text::isValidUtf8(contents)) {
        throw platform::FileError(platform::FileError::Code::fileReadCorruptFile, file,
                                  "The file \"" + file.filename().string() +
                                      "\" couldn't be opened because the text encoding of its contents can't be "
                                      "determined.");
    }
    CustomVocabularyContext context;
    for (const std::string& rawLine : text::splitLines(contents)) {
        const std::string line = text::trimmed(rawLine, isNewlineOrWhitespace);
        // The test follows trimming, so an indented "#" also starts a comment line, while "C#
        // notes" stays a term.
        if (line.empty() || line.front() == '#') continue;
        std::string termText = line;
        std::optional<std::vector<std::string>> aliases;
        // Only the first colon splits: "Kavel: a:b,, c" gives the aliases "a:b" and "c". A line
        // such as ": x" leaves an empty term and is skipped below, and "Kavel:" is a term without
        // aliases.
        if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            termText = text::trimmed(line.substr(0, colon), text::isSpaceSeparatorOrTab);
            std::vector<std::string> pieces;
            for (const std::string& piece : text::split(line.substr(colon + 1), ',')) {
                std::string alias = text::trimmed(piece, text::isSpaceSeparatorOrTab);
                if (!alias.empty()) pieces.push_back(std::move(alias));
            }
            if (!pieces.empty()) aliases = std::move(pieces);
        }
        std::string sanitized = sanitizeVocabularyTerm(termText).sanitized;
        if (sanitized.empty()) continue;
        context.terms.emplace_back(std::move(sanitized), 10.0f, sanitizedAliases(aliases));
    }
    return context;
}

}  // namespace brenvo
