/*
 * Loads a tokenizer definition and runs text through its stages. fromJSON parses and checks both
 * documents, builds the model, normalizer and pre-tokenizer, and freezes them in a const Impl.
 * encode scans the raw text for added tokens, which go straight to their ids, and hands each
 * stretch between them to encodeSection, where it is normalized, cut into pieces and encoded. All
 * of them append to one id list, so the ids follow the order of the text.
 */
#include "Platform/Tokenizers/Tokenizer.h"

#include "Platform/Core/JSONDepth.h"
#include "Platform/Tokenizers/TokenizerStages.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace platform::tokenizers {

using nlohmann::json;

// Filled by fromJSON and then held as const, which lets copies of a Tokenizer share it.
struct Tokenizer::Impl {
    struct AddedToken {
        std::string content;
        int64_t id;
    };
    std::vector<AddedToken> addedTokens;  // longest content first
    detail::Normalizer normalizer;
    detail::PreTokenizer preTokenizer;
    std::unique_ptr<detail::SubwordModel> model;

    void encodeSection(const std::string& section, bool firstSection, std::vector<int64_t>& ids) const {
        const std::string normalizedText = normalizer(section);
        // Normalizing can remove everything, for example with Strip. Without this return, a
        // Metaspace step that always prepends would turn the empty text into a lone mark and so
        // into ids.
        if (normalizedText.empty()) return;
        for (const std::string& piece : preTokenizer({normalizedText}, firstSection)) model->encode(piece, ids);
    }
};

namespace {

json parseDocument(std::string_view text, const std::string& name) {
    // The stages are parsed recursively (a Sequence holds stages), so nesting is bounded first.
    if (!withinJSONDepth(text))
        throw TokenizerError(name + " nests deeper than " + std::to_string(maxJSONDepth) + " levels");
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {
        throw TokenizerError(name + " is not valid JSON: " + error.what());
    }
}

/// The member, or null when absent; a reference, so no nested value is copied.
const json& memberOrNull(const json& object, const char* key) {
    // Static, so the returned reference stays valid; otherwise it refers into `object`, which must
    // outlive its use.
    static const json null;
    auto found = object.find(key);
    return found == object.end() ? null : *found;
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are on every platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TokenizerError("cannot read " + path.string());
    std::ostringstream contents;
    contents << in.rdbuf();
    // Catches a read that breaks off midway. An empty file passes as empty text and is then
    // refused by parseDocument.
    if (in.bad()) throw TokenizerError("cannot read " + path.string());
    return contents.str();
}

}  // namespace

Tokenizer::Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;
Tokenizer::Tokenizer(const Tokenizer&) = default;
Tokenizer& Tokenizer::operator=(const Tokenizer&) = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
// A moved-from Tokenizer holds no Impl, so it must be assigned again before it can encode or
// report its size.
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;

Tokenizer Tokenizer::fromFolder(const std::filesystem::path& folder) {
    return fromJSON(readFile(folder / "tokenizer.json"), readFile(folder / "tokenizer_config.json"));
}

Tokenizer Tokenizer::fromJSON(std::string_view tokenizerJSON, std::string_view configJSON) {
    // Parsed first, so a fault in the config is reported before one in the definition. Beyond
    // being an object, its content has no effect.
    const json config = parseDocument(configJSON, "tokenizer_config.json");
    if (!config.is_object()) throw TokenizerError("tokenizer_config.json must hold a JSON object");
    const json definition = parseDocument(tokenizerJSON, "tokenizer.json");
    if (!definition.is_object()) detail::fail("the definition must be a JSON object");
    auto model = definition.find("model");
    if (model == definition.end()) detail::fail("the definition has no \"model\"");

    auto impl = std::make_shared<Impl>();
    impl->model = detail::parseModel(*model);
    impl->normalizer = detail::parseNormalizer(memberOrNull(definition, "normalizer"));
    impl->preTokenizer = detail::parsePreTokenizer(memberOrNull(definition, "pre_tokenizer"));
    if (auto added = definition.find("added_tokens"); added != definition.end() && !added->is_null()) {
        if (!added->is_array()) detail::fail("\"added_tokens\" must be an array");
        for (const json& token : *added) {
            if (!token.is_object() || !token.contains("id") || !token["id"].is_number_integer() ||
                !token.contains("content") || !token["content"].is_string())
                detail::fail("every added token needs an integer \"id\" and a string \"content\"");
            std::string content = token["content"].get<std::string>();
            // Empty content would match at every position without moving encode forward, so its
            // loop would never end.
            if (!content.empty()) impl->addedTokens.push_back({std::move(content), token["id"].get<int64_t>()});
        }
        // encode takes the first match, so with "<a>" and "<a><b>" the longer must come first. The
        // sort is stable, so of two tokens with the same content, the one listed first wins.
        std::stable_sort(
            impl->addedTokens.begin(), impl->addedTokens.end(),
            [](const Impl::AddedToken& a, const Impl::AddedToken& b) { return a.content.size() > b.content.size(); });
    }
    return Tokenizer(std::move(impl));
}

std::vector<int64_t> Tokenizer::encode(std::string_view text) const {
    std::vector<int64_t> ids;
    std::string section;
    bool firstSection = true;
    // The loop header does not advance `at`; each branch does, by one byte or by the length of the
    // token.
    for (std::size_t at = 0; at < text.size();) {
        const Impl::AddedToken* match = nullptr;
        for (const Impl::AddedToken& token : impl_->addedTokens) {
            // compare() cuts the range at the end of the text, so a token longer than the rest is
            // simply unequal.
            if (text.compare(at, token.content.size(), token.content) == 0) {
                match = &token;
                break;
            }
        }
        if (!match) {
            section += text[at++];
            continue;
        }
        if (!section.empty()) impl_->encodeSection(section, firstSection, ids);
        section.clear();
        // Cleared by any added token, even one at the very start: in "<s>hi", with "<s>" added,
        // "hi" is not a first section.
        firstSection = false;
        ids.push_back(match->id);
        at += match->content.size();
    }
    // Encodes what follows the last added token, or the whole text if none matched.
    if (!section.empty()) impl_->encodeSection(section, firstSection, ids);
    return ids;
}

std::size_t Tokenizer::vocabularySize() const {
    return impl_->model->vocabularySize();
}

}  // namespace platform::tokenizers
