/*
 * Converts IPA tokens into the symbols the caller allows, scanning once from left to right. Each
 * position tries the token itself, then its join with the next token, then a table of substitutes.
 * Whatever fits none of these is dropped, so the output can be shorter than the input or empty.
 */
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/PhonemeMapper.h"

#include <unordered_map>

namespace brenvo {

namespace {

// Substitutes count only if the caller's set allows them. Several entries are deliberately
// many-to-one, such as both spellings of the affricate "ʧ".
const std::unordered_map<std::string, std::string>& ipaTable() {
    static const std::unordered_map<std::string, std::string> table = {
        {"t\u0361\u0283", "\u02A7"},
        {"t\u0283", "\u02A7"},
        {"d\u0361\u0292", "\u02A4"},
        {"d\u0292", "\u02A4"},
        {"\u0283", "\u0283"},
        {"\u0292", "\u0292"},
        {"\u03B8", "\u03B8"},
        {"\u00F0", "\u00F0"},
        {"\u0279", "r"},
        {"\u027E", "t"},
        {"\u026B", "l"},
        {"\u014B", "\u014B"},
        {"\u00E6", "\u00E6"},
        {"\u0251", "\u0251"},
        {"\u0252", "\u0251"},
        {"\u028C", "\u028C"},
        {"\u026A", "\u026A"},
        {"i", "i"},
        {"\u028A", "\u028A"},
        {"u", "u"},
        {"\u0259", "\u0259"},
        {"\u025A", "\u025A"},
        {"\u025D", "\u025D"},
        {"\u025B", "\u025B"},
        {"e", "e"},
        {"o", "o"},
        {"\u0254", "\u0254"},
        {"e\u026A", "e"},
        {"o\u028A", "o"},
        {"a\u026A", "a"},
        {"a\u028A", "a"},
        {"\u0254\u026A", "\u0254"},
    };
    return table;
}

}  // namespace

std::vector<std::string> PhonemeMapper::mapIPA(const std::vector<std::string>& tokens,
                                               const std::unordered_set<std::string>& allowed) {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    const auto& table = ipaTable();
    for (std::size_t i = 0; i < tokens.size();) {
        const std::string& token = tokens[i];
        if (allowed.count(token)) {
            out.push_back(token);
            ++i;
            continue;
        }
        // Pairs are tried only when the first token is not allowed by itself. A match consumes
        // both tokens, hence the step of two.
        if (i + 1 < tokens.size()) {
            const std::string pair = token + tokens[i + 1];
            if (allowed.count(pair)) {
                out.push_back(pair);
                i += 2;
                continue;
            }
            if (auto it = table.find(pair); it != table.end() && allowed.count(it->second)) {
                out.push_back(it->second);
                i += 2;
                continue;
            }
        }
        // The index advances even without a match, which drops the token and keeps the loop
        // finite.
        if (auto it = table.find(token); it != table.end() && allowed.count(it->second)) out.push_back(it->second);
        ++i;
    }
    return out;
}

}  // namespace brenvo
