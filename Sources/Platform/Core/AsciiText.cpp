/*
 * Trims and lower-cases by comparing byte values directly, so neither the locale nor the sign of
 * char matters.
 */
#include "Platform/Core/AsciiText.h"

namespace platform::ascii {

bool isWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// For text that is all white space, begin reaches end and the result is empty.
std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isWhitespace(text[begin])) ++begin;
    while (end > begin && isWhitespace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace platform::ascii
