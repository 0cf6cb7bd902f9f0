#include "BrenvoAudio/ASR/Qwen3/Qwen3Detokenizer.h"
#include "BrenvoAudio/Shared/StringUtils.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrConfig.h"

#include <algorithm>
#include <utility>

namespace brenvo {
namespace {

// The inverse of byte-level BPE's byte-to-character table: printable Latin-1 bytes stand for
// themselves, the 68 others (0–32, 127–160, 173) for U+0100, U+0101, … in increasing order.
const std::unordered_map<char32_t, std::uint8_t>& unicodeToByte() {
    static const auto table = [] {
        std::unordered_map<char32_t, std::uint8_t> map;
        char32_t next = 0x100;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            map.emplace(printable ? static_cast<char32_t>(b) : next++, static_cast<std::uint8_t>(b));
        }
        return map;
    }();
    return table;
}

// Scalars of a UTF-8 text (vocabulary pieces come from JSON, so they are valid UTF-8; a stray
// invalid byte is read as itself and later dropped as an unknown scalar).
std::vector<char32_t> scalarsOf(const std::string& text) {
    std::vector<char32_t> scalars;
    scalars.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > n) {
            scalars.push_back(0xFFFFFFFFu);  // matches no table entry
            ++i;
            continue;
        }
        char32_t value = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            value = (value << 6) | (s[i + k] & 0x3F);
        }
        if (!ok) {
            scalars.push_back(0xFFFFFFFFu);
            ++i;
            continue;
        }
        scalars.push_back(value);
        i += length;
    }
    return scalars;
}

// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// White space and newlines: tab to carriage return, U+0085 and the Unicode space, line and
// paragraph separators.
bool isWhiteSpaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims white space and newlines at both ends of valid UTF-8, scalar by scalar.
std::string trimmed(const std::string& text) {
    const auto isContinuation = [&text](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    // The scalar starting at `i` and its length in bytes.
    const auto scalarAt = [&text, &isContinuation](std::size_t i) {
        std::size_t length = 1;
        while (i + length < text.size() && isContinuation(i + length)) ++length;
        return std::pair(scalarsOf(text.substr(i, length)).front(), length);
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const auto [scalar, length] = scalarAt(begin);
        if (!isWhiteSpaceOrNewline(scalar)) break;
        begin += length;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && isContinuation(start)) --start;
        if (!isWhiteSpaceOrNewline(scalarAt(start).first)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::uint8_t> Qwen3Detokenizer::byteForScalar(char32_t scalar) {
    const auto& table = unicodeToByte();
    const auto it = table.find(scalar);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::string Qwen3Detokenizer::decodeTokens(const std::vector<std::int32_t>& tokens,
                                           const std::unordered_map<std::int64_t, std::string>& vocabulary) {
    auto begin = tokens.begin();
    const auto marker = std::find(tokens.begin(), tokens.end(), Qwen3AsrConfig::asrTextTokenId);
    if (marker != tokens.end()) begin = marker + 1;

    std::string pieces;
    for (auto it = begin; it != tokens.end(); ++it) {
        const auto found = vocabulary.find(*it);
        if (found != vocabulary.end()) pieces += found->second;
    }

    std::string bytes;
    bytes.reserve(pieces.size());
    for (const char32_t scalar : scalarsOf(pieces)) {
        if (const auto byte = byteForScalar(scalar)) bytes.push_back(static_cast<char>(*byte));
    }

    if (isValidUtf8(bytes)) return trimmed(bytes);

    // Not valid UTF-8: keep the characters of the pieces themselves that are one ASCII scalar,
    // and CR LF. A character is a grapheme cluster: "e" followed by a combining accent is one
    // character of two scalars, and goes as a whole.
    std::string ascii;
    for (const std::string& character : StringUtils::graphemeClusters(pieces)) {
        const bool oneAsciiScalar = character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
        if (oneAsciiScalar || character == "\r\n") ascii += character;
    }
    return trimmed(ascii);
}

}  // namespace brenvo
