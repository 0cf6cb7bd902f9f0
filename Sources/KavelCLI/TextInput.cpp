/*
 * Reads notes from a stream or a file and makes sure that the text handed on is valid UTF-8.
 * Stream bytes come back raw from readAll and go through repairedUTF8, while readUTF8File
 * validates by itself and throws. isBlank decodes without validating, so it must come after one of
 * these two.
 */
#include "KavelCLI/TextInput.h"

#include "KavelCLI/CLIError.h"
#include "Platform/Core/Utf8Validation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace kavel::cli::TextInput {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 with `consumed` set to the maximal
// ill-formed subpart to replace.
size_t validSequenceLength(std::string_view bytes, size_t i, size_t& consumed) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) return consumed = 1;
    int needed = 0;
    // Bounds for the first continuation byte. The narrower ones below rule out overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        needed = 1;
    else if (c == 0xE0)
        needed = 2, low = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        needed = 2;
    else if (c == 0xED)
        needed = 2, high = 0x9F;
    else if (c == 0xF0)
        needed = 3, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        needed = 3;
    else if (c == 0xF4)
        needed = 3, high = 0x8F;
    else {
        // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence, so it is
        // replaced alone.
        consumed = 1;
        return 0;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < needed && j < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[j]);
        if (b < low || b > high) break;
        // Later continuation bytes have the full range again.
        low = 0x80;
        high = 0xBF;
        ++j;
        ++got;
    }
    // E2 82 41 stops at 41 with consumed 2 and result 0: one replacement character, then "A" is
    // read afresh. ED A0 80 fails at A0, so each of its three bytes is replaced separately.
    consumed = j - i;
    return got == needed ? consumed : 0;
}

// Decodes one scalar of valid UTF-8 at `i` and advances `i`.
char32_t nextScalar(std::string_view text, size_t& i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the number of continuation bytes, each adding six bits: C2 A0 becomes (2
    // << 6) | 0x20 = 0xA0, a no-break space.
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t scalar = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    ++i;
    for (; extra > 0 && i < text.size(); --extra, ++i)
        scalar = (scalar << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return scalar;
}

// Unicode White_Space: spaces, tabs and every line break (LF, VT, FF, CR, NEL, LS, PS).
bool isWhiteSpace(char32_t s) {
    return (s >= 0x09 && s <= 0x0D) || s == 0x20 || s == 0x85 || s == 0xA0 || s == 0x1680 ||
           (s >= 0x2000 && s <= 0x200A) || s == 0x2028 || s == 0x2029 || s == 0x202F || s == 0x205F || s == 0x3000;
}

}  // namespace

std::string repairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t consumed = 0;
        if (validSequenceLength(bytes, i, consumed) > 0)
            out.append(bytes.substr(i, consumed));
        else
            out.append(replacementCharacter);
        // consumed is at least 1 in both cases, so the loop always advances.
        i += consumed;
    }
    return out;
}

// Empty text counts as blank, as the loop never runs.
bool isBlank(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (!isWhiteSpace(nextScalar(text, i))) return false;
    }
    return true;
}

std::string readAll(std::FILE* stream) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, stream);
        bytes.append(buffer, n);
        // A full buffer says nothing about the end; input of exactly 65536 bytes takes one more
        // read, which returns 0.
        if (n == sizeof buffer) continue;
        // A short read is the end of the input or an error; half-read notes are no notes.
        if (std::ferror(stream)) {
            const int error = errno;
            throw CLIError::invalidInput(std::string("Standard input couldn't be read: ") + std::strerror(error) + ".",
                                         messages::stdinFix);
        }
        return bytes;
    }
}

std::string readUTF8File(const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto failure = [&](int error) {
        return FileReadError("The file \"" + shown + "\" couldn't be read: " + std::strerror(error) + ".");
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw failure(errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw failure(error);
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Checked on the whole file, since a character may straddle two reads.
    if (!platform::isValidUtf8(bytes)) {
        throw FileReadError("The file \"" + shown + "\" couldn't be read because it is not valid UTF-8 text.");
    }
    return bytes;
}

}  // namespace kavel::cli::TextInput
