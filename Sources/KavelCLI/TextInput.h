#pragma once
// Reading and checking the UTF-8 text the tool takes in (meeting notes).
//   std::string notes = kavel::cli::TextInput::repairedUTF8(bytesFromStdin);
//   std::string notes = kavel::cli::TextInput::readUTF8File("notes.md");   // throws FileReadError
// Thread-safety: pure functions (file reads aside).
#include "Platform/Core/LocalizedError.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavel::cli {

/// A --file that cannot be read, or that is not UTF-8 text.
class FileReadError : public platform::LocalizedError {
public:
    using platform::LocalizedError::LocalizedError;
};

namespace TextInput {

/// Every ill-formed sequence replaced with U+FFFD (one per maximal ill-formed subpart, as the
/// Unicode standard recommends); valid text comes back unchanged.
std::string repairedUTF8(std::string_view bytes);

/// True when the (valid UTF-8) text holds nothing but Unicode white space and line breaks.
bool isBlank(std::string_view text);

/// Reads a C stream (standard input) to its end, bytes unchanged. A read error throws
/// CLIError::invalidInput, whatever was read before it.
std::string readAll(std::FILE* stream);

/// The whole file as UTF-8 text; FileReadError when it cannot be read or is not valid UTF-8.
std::string readUTF8File(const std::filesystem::path& path);

}  // namespace TextInput
}  // namespace kavel::cli
