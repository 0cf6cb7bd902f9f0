/*
 * Edits and searches a request's header fields, kept as a plain vector so that order and repeated
 * names survive. All lookups go through headerNameEquals, which folds only A to Z and so does not
 * depend on the locale.
 */
#include "Platform/Net/HttpRequest.h"

#include <algorithm>

namespace platform {

bool headerNameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void HttpRequest::setHeader(std::string_view name, std::string value) {
    // Erasing first means the new field goes to the end, not to the old one's place.
    removeHeader(name);
    headers.emplace_back(std::string(name), std::move(value));
}

void HttpRequest::removeHeader(std::string_view name) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& field) { return headerNameEquals(field.first, name); }),
                  headers.end());
}

const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& field : headers) {
        if (headerNameEquals(field.first, name)) return &field.second;
    }
    return nullptr;
}

}  // namespace platform
