/*
 * Normalises text through C functions that are looked up by name in the running process, handing
 * text back unconverted when they are absent. The constructor fills the function pointers, and the
 * other methods only read them. Text goes out as a C string, comes back as a library-owned buffer,
 * and passes through `adoptNative`, which copies it, repairs its UTF-8 and releases it. The
 * sentence methods first pass the text through `filterAmbiguousWords`, which can change its
 * spacing.
 */
#include "BrenvoAudio/ITN/TextNormalizer.h"

#include "BrenvoAudio/ASR/ASRResult.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

namespace brenvo {
namespace {

// Gives null when the name is not found. Nothing checks that `Fn` matches the real C signature, so
// each alias in the header must agree with the library.
template <typename Fn>
Fn lookUp(const char* name) {
    // Only symbols already in the process: the default search scope, nothing is opened.
    void* symbol = dlsym(RTLD_DEFAULT, name);
    Fn fn = nullptr;
    // Copying the bytes avoids a direct cast from object pointer to function pointer, which C++
    // supports only conditionally; the copy needs both to have the same size.
    static_assert(sizeof(fn) == sizeof(symbol));
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string repairedUtf8(const char* text) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t size = std::strlen(text);
    std::string out;
    // Exact for valid input. A stray byte grows to the three bytes of U+FFFD, so damaged input may
    // still reallocate.
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Stays 0 for bytes that cannot start a sequence: 80 to BF, C0, C1 and F5 to FF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 followed by less than A0 would be an overlong form, and ED followed by more than
            // 9F would encode a surrogate.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would
            // exceed U+10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k, ++j) {
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            // On failure j stays on the byte that did not fit, so that byte is read again as a
            // possible lead. For E2 82 41 the loop stops at 41: one U+FFFD replaces E2 82, and the
            // "A" survives.
            if (j >= size || bytes[j] < lo || bytes[j] > hi) {
                valid = false;
                break;
            }
        }
        if (valid) {
            out.append(text + i, length);
        } else {
            out += replacement;
        }
        i = j;
    }
    return out;
}

// Compares the whole word without regard to case, so "Period" matches but "period." does not.
bool isAmbiguousWord(const std::string& word) {
    static constexpr std::array<const char*, 9> words = {"period", "dash", "colon", "pipe",   "slash",
                                                         "dot",    "plus", "hash",  "percent"};
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return lower == w; });
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance;
    return instance;
}

// The normalise, free and version functions are required together. If one is missing, every
// pointer stays null, including the optional ones, and the instance remains unavailable.
TextNormalizer::TextNormalizer() {
    auto normalize = lookUp<NormalizeFn>("nemo_normalize");
    auto freeString = normalize ? lookUp<FreeFn>("nemo_free_string") : nullptr;
    auto version = freeString ? lookUp<VersionFn>("nemo_version") : nullptr;
    if (!normalize || !freeString || !version) return;
    nemoNormalize_ = normalize;
    nemoFreeString_ = freeString;
    nemoVersion_ = version;
    // These may each be null even when the library is available, so callers test them before use.
    nemoNormalizeSentence_ = lookUp<NormalizeFn>("nemo_normalize_sentence");
    nemoNormalizeSentenceMaxSpan_ = lookUp<NormalizeSpanFn>("nemo_normalize_sentence_with_max_span");
    nemoAddRule_ = lookUp<AddRuleFn>("nemo_add_rule");
    nemoRemoveRule_ = lookUp<RemoveRuleFn>("nemo_remove_rule");
    nemoClearRules_ = lookUp<ClearRulesFn>("nemo_clear_rules");
    nemoRuleCount_ = lookUp<RuleCountFn>("nemo_rule_count");
    isNativeAvailable_ = true;
}

// Takes ownership of `returned` and frees it with the library's own function, since it may come
// from a different allocator. A null return yields `input`.
std::string TextNormalizer::adoptNative(char* returned, const std::string& input) const {
    if (!returned) return input;
    // Copy first, then hand the library's string back to the library.
    std::string copy = repairedUtf8(returned);
    nemoFreeString_(returned);
    return copy;
}

std::string TextNormalizer::callNative(NormalizeFn fn, const std::string& text) const {
    return adoptNative(fn(text.c_str()), text);
}

std::string TextNormalizer::normalize(const std::string& text) const {
    if (!isNativeAvailable_ || !nemoNormalize_ || !nemoFreeString_) return text;
    return callNative(nemoNormalize_, text);
}

// Prefers the sentence function and falls back to the plain one. Without the library the text
// returns before filtering, so its spacing is untouched.
std::string TextNormalizer::normalizeSentence(const std::string& text) const {
    if (!isNativeAvailable_) return text;
    const std::string filtered = filterAmbiguousWords(text);
    if (!nemoFreeString_) return filtered;
    if (nemoNormalizeSentence_) return callNative(nemoNormalizeSentence_, filtered);
    if (nemoNormalize_) return callNative(nemoNormalize_, filtered);
    return filtered;
}

std::string TextNormalizer::normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const {
    if (!isNativeAvailable_) return text;
    const std::string filtered = filterAmbiguousWords(text);
    if (!nemoFreeString_) return filtered;
    // Only this function receives `maxSpanTokens`; the fallbacks below ignore the limit.
    if (nemoNormalizeSentenceMaxSpan_) {
        return adoptNative(nemoNormalizeSentenceMaxSpan_(filtered.c_str(), maxSpanTokens), filtered);
    }
    if (nemoNormalizeSentence_) return callNative(nemoNormalizeSentence_, filtered);
    if (nemoNormalize_) return callNative(nemoNormalize_, filtered);
    return filtered;
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    std::string text = normalizeSentence(result.text);
    // This is an exact comparison, so a difference in spacing alone counts as a change and drops
    // the metrics.
    if (text == result.text) return result;
    ASRResult changed = result;
    changed.text = std::move(text);
    changed.performanceMetrics.reset();
    return changed;
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    if (nemoAddRule_) nemoAddRule_(spoken.c_str(), written.c_str());
}

// False means either that the function is absent or that the library returned zero.
bool TextNormalizer::removeRule(const std::string& spoken) const {
    return nemoRemoveRule_ && nemoRemoveRule_(spoken.c_str()) != 0;
}

void TextNormalizer::clearRules() const {
    if (nemoClearRules_) nemoClearRules_();
}

std::int64_t TextNormalizer::ruleCount() const {
    return nemoRuleCount_ ? static_cast<std::int64_t>(nemoRuleCount_()) : 0;
}

std::optional<std::string> TextNormalizer::version() const {
    if (!isNativeAvailable_ || !nemoVersion_) return std::nullopt;
    const char* text = nemoVersion_();
    if (!text) return std::nullopt;
    return std::string(text);  // owned by the library; never freed here
}

// Splits on the space character only, so tabs and newlines stay inside words. "a  dash b" becomes
// "a dash b", while "a  b" keeps both spaces because it holds no listed word.
std::string TextNormalizer::filterAmbiguousWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(' ', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) words.push_back(text.substr(start, stop - start));
        // After the last word this is size + 1, which ends the loop.
        start = stop + 1;
    }
    if (words.empty() || std::none_of(words.begin(), words.end(), isAmbiguousWord)) return text;
    // Such words are kept as they are; only the spacing is made single.
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i];
    }
    return joined;
}

}  // namespace brenvo
