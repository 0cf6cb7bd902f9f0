/*
 * Adds the newline before a single fwrite, so concurrent lines do not mix.
 */
#include "KavelNativeApp/Controller/AppLog.h"

#include <cstdio>
#include <string>

namespace kavel::app {

void appLog(std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace kavel::app
