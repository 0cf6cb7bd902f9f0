#include "BrenvoAudio/ASR/Qwen3/Qwen3Detokenizer.h"
#include "BrenvoAudio/Shared/StringUtils.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrConfig.h"
#include "Platform/Core/Utf8Validation.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"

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

    if (platform::isValidUtf8(bytes)) return platform::text::trimmed(bytes, platform::text::isWhitespace);

    // Not valid UTF-8: keep the characters of the pieces themselves that are one ASCII scalar,
    // and CR LF. A character is a grapheme cluster: "e" followed by a combining accent is one
    // character of two scalars, and goes as a whole.
    std::string ascii;
    for (const std::string& character : StringUtils::graphemeClusters(pieces)) {
        const bool oneAsciiScalar = character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
        if (oneAsciiScalar || character == "\r\n") ascii += character;
    }
    return platform::text::trimmed(ascii, platform::text::isWhitespace);
}

}  // namespace brenvo
