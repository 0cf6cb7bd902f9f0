/*
 * Scans the text once for brackets outside strings and stops at the first one that nests too deep.
 */
#include "Platform/Core/JSONDepth.h"

#include <cstddef>

namespace platform {

bool withinJSONDepth(std::string_view text) {
    // One pass over the text, skipping strings, counting open brackets.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 64th open level passes, the 65th fails.
            if (++depth > maxJSONDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace platform
