/*
 * Loads a JSON object of id keys and text pieces into two maps, then turns id lists back into
 * text. The constructor reads the whole file, parses it and fills both maps in one pass, and a bad
 * entry throws, so no half-filled tokenizer is ever handed out. Decoding uses only the numeric
 * map.
 */
#include "BrenvoAudio/ASR/Streaming/Tokenizer.h"

#include "Platform/Core/DecimalInteger.h"
#include "Platform/Core/FileError.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace brenvo {
namespace {

constexpr std::string_view wordMarker = "\xE2\x96\x81";  // U+2581

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    if (in) contents << in.rdbuf();
    // An empty file gets past this check: inserting nothing sets the fail bit on `contents`, not
    // on `in`. The JSON parser then rejects the empty text, so it is reported as corrupt.
    if (!in || in.bad()) {
        throw platform::FileError(platform::FileError::Code::fileNoSuchFile, path,
                                  "The file \"" + path.filename().string() + "\" couldn't be opened.");
    }
    return contents.str();
}

[[noreturn]] void throwCorrupt(const std::filesystem::path& path, const std::string& reason) {
    throw platform::FileError(platform::FileError::Code::fileReadCorruptFile, path,
                              "The vocabulary \"" + path.filename().string() + "\" couldn't be read: " + reason);
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const std::string text = readWholeFile(vocabPath);
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throwCorrupt(vocabPath, std::string("it isn't valid JSON (") + error.what() + ")");
    }
    if (!json.is_object()) throwCorrupt(vocabPath, "it isn't a JSON object");
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!it.value().is_string()) throwCorrupt(vocabPath, "the value of \"" + it.key() + "\" isn't text");
        vocab_[it.key()] = it.value().get<std::string>();
        // Iteration follows sorted keys and later entries overwrite, so "12" replaces "+12"
        // because '+' sorts before '1'.
        if (auto id = platform::parseDecimalInt64(it.key())) idToToken_[*id] = it.value().get<std::string>();
    }
}

std::string Tokenizer::decode(const std::vector<int>& ids) const {
    std::string joined;
    for (int id : ids) {
        if (auto found = idToToken_.find(id); found != idToToken_.end()) joined += found->second;
    }
    std::string text;
    text.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        // Near the end fewer than three bytes remain, and `compare` then simply reports a
        // difference.
        if (joined.compare(i, wordMarker.size(), wordMarker) == 0) {
            text += ' ';
            i += wordMarker.size();
        } else {
            text += joined[i++];
        }
    }
    return platform::text::trimmed(text, platform::text::isSpaceSeparatorOrTab);
}

}  // namespace brenvo
