#pragma once
// Template part of Unicode.h.
#include <string>
#include <string_view>
#include <utility>
namespace platform::text::detail {
/// Decodes the scalar at `offset` and returns it with its byte length (U+FFFD and 1 for a bad byte).
std::pair<char32_t, std::size_t> decodeScalar(std::string_view text, std::size_t offset);
/// Byte length of the scalar that ends at `end` (1 for a bad byte).
std::size_t previousScalarLength(std::string_view text, std::size_t end);
}  // namespace platform::text::detail

namespace platform::text {

template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, length] = detail::decodeScalar(text, begin);
        if (!drop(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = detail::previousScalarLength(text, end);
        auto [c, unused] = detail::decodeScalar(text, end - length);
        (void)unused;
        if (!drop(c)) break;
        end -= length;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace platform::text
