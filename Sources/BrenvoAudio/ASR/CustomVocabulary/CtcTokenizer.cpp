/*
 * Loads the subword tokenizer of a CTC model folder and encodes text with it. Loading checks for
 * the two definition files first, so a missing one gets its own error, and only then hands the
 * folder to the platform tokenizer. The caller receives a shared pointer to a const object, so one
 * loaded tokenizer can be held in several places.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CtcTokenizer.h"

#include "Platform/Core/StandardDirectories.h"

namespace brenvo {

namespace fs = std::filesystem;

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
    return Error(Case::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const fs::path& folder) {
    return Error(Case::missingFile, "Missing required file '" + name + "' in " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::string& underlyingDescription) {
    return Error(Case::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + underlyingDescription);
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Case::applicationSupportNotFound, "Application Support directory not found");
}

// An empty home directory is taken as having no Application Support folder, and is reported before
// a path is built.
fs::path CtcTokenizer::getCtcModelDirectory() {
    if (platform::homeDirectory().empty()) throw Error::applicationSupportNotFound();
    return platform::applicationSupportDirectory() / "BrenvoAudio" / "Models" / "parakeet-ctc-110m-coreml";
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
    if (!fs::exists(folder / "tokenizer.json")) throw Error::tokenizerNotFound(folder);
    if (!fs::exists(folder / "tokenizer_config.json")) throw Error::missingFile("tokenizer_config.json", folder);
    try {
        // The constructor is private, which puts it out of reach of std::make_shared. Only
        // TokenizerError is translated below; other exceptions pass through unchanged.
        return std::shared_ptr<const CtcTokenizer>(
            new CtcTokenizer(platform::tokenizers::Tokenizer::fromFolder(folder)));
    } catch (const platform::tokenizers::TokenizerError& error) {
        throw Error::initializationFailed(error.what());
    }
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() {
    return load(getCtcModelDirectory());
}

std::vector<int64_t> CtcTokenizer::encode(std::string_view text) const {
    return tokenizer_.encode(text);
}

}  // namespace brenvo
