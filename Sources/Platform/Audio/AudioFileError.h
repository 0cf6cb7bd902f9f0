#pragma once
// The audio-file reader's error: a file that cannot be opened, is of no readable format, or
// fails while being read. The description names the file and the library's reason.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <filesystem>
#include <string>

namespace platform {

class AudioFileError : public LocalizedError {
public:
    enum class Case { cannotOpen, readFailed, unsupportedFormat };

    AudioFileError(Case c, std::filesystem::path path, const std::string& description)
        : LocalizedError(description), case_(c), path_(std::move(path)) {}

    Case errorCase() const { return case_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Case case_;
    std::filesystem::path path_;
};

}  // namespace platform
