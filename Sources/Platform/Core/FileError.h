#pragma once
// A file-system error in the platform's own terms: the "NSCocoaErrorDomain" code, the path at
// fault and a description for the user.
//   throw platform::FileError(platform::FileError::Code::fileNoSuchFile, path, "Model file not found:
//   Encoder.mlmodelc");
// Thread-safety: immutable after construction.
#include "Platform/Core/DomainError.h"

#include <filesystem>
#include <string>

namespace platform {

class FileError : public DomainError {
public:
    enum class Code : int { fileNoSuchFile = 4, fileReadCorruptFile = 259 };

    FileError(Code code, std::filesystem::path filePath, const std::string& description)
        : DomainError("NSCocoaErrorDomain", static_cast<int>(code), description),
          fileCode_(code),
          filePath_(std::move(filePath)) {}

    Code fileCode() const { return fileCode_; }
    const std::filesystem::path& filePath() const { return filePath_; }

private:
    Code fileCode_;
    std::filesystem::path filePath_;
};

}  // namespace platform
