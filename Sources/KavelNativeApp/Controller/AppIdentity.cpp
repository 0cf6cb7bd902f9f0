/*
 * Resolves the application's shown name and its support folder from an information dictionary,
 * with an environment variable taking precedence for the folder. Both go through stringValue, so a
 * blank or non-string entry counts as missing and the next candidate is tried.
 */
#include "KavelNativeApp/Controller/AppIdentity.h"

#include "KavelCore/KavelPaths.h"
#include "KavelCore/UnicodeText.h"
#include "Platform/Core/Environment.h"

namespace kavel::app {

const InfoDictionary& InfoDictionary::main() {
    static const InfoDictionary empty;
    return empty;
}

std::optional<std::string> AppIdentity::stringValue(std::string_view key, const InfoDictionary& info) {
    auto found = info.entries.find(key);
    // The type check keeps get_ref below from throwing on a number or other non-string value.
    if (found == info.entries.end() || !found->second.is_string()) return std::nullopt;
    std::string trimmed = kavel::detail::trimWhitespaceAndNewlines(found->second.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string AppIdentity::displayName(const InfoDictionary& info) {
    if (auto name = stringValue("CFBundleDisplayName", info)) return *name;
    if (auto name = stringValue("CFBundleName", info)) return *name;
    return "Kavel";
}

std::filesystem::path AppIdentity::supportDirectoryURL(const InfoDictionary& info) {
    if (auto overridden = platform::environmentValue("KAVEL_SUPPORT_DIR")) {
        std::string trimmed = kavel::detail::trimWhitespaceAndNewlines(*overridden);
        // A blank override falls through to the name lookup instead of yielding an empty path.
        if (!trimmed.empty()) return std::filesystem::path(trimmed);
    }
    // A dedicated entry comes first, so the folder name can differ from the shown name.
    std::string name =
        stringValue("KavelSupportDirectoryName", info)
            .value_or(
                stringValue("CFBundleDisplayName", info).value_or(stringValue("CFBundleName", info).value_or("Kavel")));
    return kavel::KavelPaths::defaultSupportDirectoryURL(name);
}

}  // namespace kavel::app
