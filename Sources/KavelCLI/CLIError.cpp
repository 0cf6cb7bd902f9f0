/*
 * Builds the text of an expected failure and keeps its parts beside it. The named factories pass
 * their case to the constructor, which renders the whole text for the base class and then stores
 * case, message and fix for the accessors. Scripts can therefore read the failure back from the
 * printed text, because both quoted parts are escaped.
 */
#include "KavelCLI/CLIError.h"

#include <utility>

namespace kavel::cli {

namespace {

// A quoted text as a script would expect it: backslash and double quote escaped. (Not named
// `quoted`: argument-dependent lookup would pick std::quoted wherever <iomanip> is included.)
std::string scriptQuoted(std::string_view text) {
    // For example, the text say "hi" comes out as "say \"hi\"". Other characters, line breaks
    // among them, pass unchanged.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Without a fix the label is left out as well; a fix that is present but empty still prints as
// fix: "".
std::string render(CLIError::Kind kind, const std::string& message, const std::optional<std::string>& fix) {
    std::string text(CLIError::caseName(kind));
    text += "(message: " + scriptQuoted(message);
    if (fix) text += ", fix: " + scriptQuoted(*fix);
    text += ")";
    return text;
}

}  // namespace

// The base is initialised before the members, so render reads both texts before the moves below
// take them.
CLIError::CLIError(Kind kind, std::string message, std::optional<std::string> fix)
    : platform::LocalizedError(render(kind, message, fix)),
      kind_(kind),
      message_(std::move(message)),
      fix_(std::move(fix)) {}

CLIError CLIError::invalidInput(std::string message, std::optional<std::string> fix) {
    return {Kind::invalidInput, std::move(message), std::move(fix)};
}
CLIError CLIError::notFound(std::string message, std::optional<std::string> fix) {
    return {Kind::notFound, std::move(message), std::move(fix)};
}
CLIError CLIError::databaseUnavailable(std::string message, std::optional<std::string> fix) {
    return {Kind::databaseUnavailable, std::move(message), std::move(fix)};
}
CLIError CLIError::databaseError(std::string message, std::optional<std::string> fix) {
    return {Kind::databaseError, std::move(message), std::move(fix)};
}

std::string_view CLIError::caseName(Kind kind) {
    switch (kind) {
        case Kind::invalidInput:
            return "invalidInput";
        case Kind::notFound:
            return "notFound";
        case Kind::databaseUnavailable:
            return "databaseUnavailable";
        case Kind::databaseError:
            return "databaseError";
    }
    // Reached only when `kind` holds a value outside the enumerators, such as one made by a cast.
    return "invalidInput";
}

}  // namespace kavel::cli
