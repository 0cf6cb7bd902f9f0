/*
 * Cuts normalized text into the pieces that the subword model encodes one by one.
 * parsePreTokenizer turns the JSON into a callable that takes a list of pieces and returns a new
 * list, which lets a Sequence feed one step's output to the next. The callable also gets a flag
 * that tells whether the text comes before any added token; Metaspace needs it for its "first"
 * scheme, and a Sequence passes it on unchanged. Fields are checked while parsing, so the
 * callables themselves have no error path of their own.
 */
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/Utf8.h"
#include "Platform/Tokenizers/TokenizerStages.h"

namespace platform::tokenizers::detail {

namespace {

using nlohmann::json;

// Tells which pieces get a leading mark: all of them, only the first piece of the first section,
// or none.
enum class PrependScheme { always, first, never };

std::vector<std::string> splitOnWhitespace(const std::string& piece) {
    std::vector<std::string> out;
    std::string current;
    for (char32_t c : text::codePoints(piece)) {
        if (text::isWhitespace(c)) {
            // The test for empty makes runs of whitespace, and whitespace at either end, yield no
            // empty words.
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            text::appendCodePoint(current, c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

/// Splits before every replacement mark, so each mark starts the piece after it.
std::vector<std::string> splitBeforeMark(const std::string& piece, const std::string& mark) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The search starts at byte 1, because a mark at the very front already starts its piece. For
    // mark "_", "_a_b" gives "_a" and "_b", while "__a" gives "_" and "_a". An empty piece gives
    // nothing.
    for (std::size_t at = piece.find(mark, 1); at != std::string::npos; at = piece.find(mark, at + mark.size())) {
        if (at > start) out.push_back(piece.substr(start, at - start));
        start = at;
    }
    if (start < piece.size()) out.push_back(piece.substr(start));
    return out;
}

PreTokenizer metaspace(const json& definition) {
    auto replacementField = definition.find("replacement");
    if (replacementField == definition.end() || !replacementField->is_string())
        fail("Metaspace pre-tokenizer needs a string \"replacement\"");
    const std::string mark = replacementField->get<std::string>();
    // Counts code points, so one character of several bytes is accepted.
    if (text::codePoints(mark).size() != 1) fail("Metaspace replacement must be one character");
    PrependScheme scheme = PrependScheme::always;
    // "prepend_scheme" takes precedence: when it is present and not null, "add_prefix_space" is
    // not even checked. With neither given, the scheme stays `always`.
    if (auto it = definition.find("prepend_scheme"); it != definition.end() && !it->is_null()) {
        // A value that is not a string matches none of the names below and so ends in the failure.
        const std::string value = it->is_string() ? it->get<std::string>() : std::string();
        if (value == "always")
            scheme = PrependScheme::always;
        else if (value == "first")
            scheme = PrependScheme::first;
        else if (value == "never")
            scheme = PrependScheme::never;
        else
            fail("unsupported Metaspace prepend_scheme '" + value + "'");
    } else if (auto legacy = definition.find("add_prefix_space"); legacy != definition.end() && !legacy->is_null()) {
        if (!legacy->is_boolean()) fail("Metaspace add_prefix_space must be true or false");
        // The older flag can only express two of the schemes, so `first` needs "prepend_scheme".
        scheme = legacy->get<bool>() ? PrependScheme::always : PrependScheme::never;
    }
    bool split = true;
    if (auto it = definition.find("split"); it != definition.end() && !it->is_null()) {
        if (!it->is_boolean()) fail("Metaspace split must be true or false");
        split = it->get<bool>();
    }
    return [mark, scheme, split](std::vector<std::string> pieces, bool firstSection) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string piece;
            // Going byte by byte is enough, since in UTF-8 the byte of a space never occurs inside
            // a longer character. Only that space is replaced; tabs and line breaks stay.
            for (char c : pieces[i]) {
                if (c == ' ')
                    piece += mark;
                else
                    piece += c;
            }
            // `i` counts the pieces this step receives, so after a WhitespaceSplit in the same
            // Sequence, `first` marks only the first word.
            const bool prepend =
                scheme == PrependScheme::always || (scheme == PrependScheme::first && firstSection && i == 0);
            // Text that began with a space already starts with the mark and gets no second one:
            // with mark "_", both "a b" and " a b" become "_a_b". An empty piece would become a
            // lone mark here.
            if (prepend && piece.rfind(mark, 0) != 0) piece = mark + piece;
            if (!split) {
                if (!piece.empty()) out.push_back(std::move(piece));
                continue;
            }
            for (std::string& part : splitBeforeMark(piece, mark)) out.push_back(std::move(part));
        }
        return out;
    };
}

}  // namespace

PreTokenizer parsePreTokenizer(const json& definition) {
    if (definition.is_null()) return [](std::vector<std::string> pieces, bool) { return pieces; };
    if (!definition.is_object()) fail("pre_tokenizer must be an object or null");
    auto typeField = definition.find("type");
    if (typeField == definition.end() || !typeField->is_string()) fail("pre_tokenizer needs a string \"type\"");
    const std::string type = typeField->get<std::string>();
    if (type == "Metaspace") return metaspace(definition);
    if (type == "WhitespaceSplit") {
        // The flag has no effect here, because words are cut the same way in every section.
        return [](std::vector<std::string> pieces, bool) {
            std::vector<std::string> out;
            for (const std::string& piece : pieces)
                for (std::string& word : splitOnWhitespace(piece)) out.push_back(std::move(word));
            return out;
        };
    }
    if (type == "Sequence") {
        auto list = definition.find("pretokenizers");
        if (list == definition.end() || !list->is_array())
            fail("Sequence pre-tokenizer needs a \"pretokenizers\" array");
        std::vector<PreTokenizer> steps;
        for (const json& step : *list) steps.push_back(parsePreTokenizer(step));
        return [steps](std::vector<std::string> pieces, bool firstSection) {
            // The list is moved through the steps, each replacing it with its own result; with no
            // steps it comes back unchanged.
            for (const PreTokenizer& step : steps) pieces = step(std::move(pieces), firstSection);
            return pieces;
        };
    }
    fail("unsupported pre_tokenizer type '" + type + "'");
}

}  // namespace platform::tokenizers::detail
