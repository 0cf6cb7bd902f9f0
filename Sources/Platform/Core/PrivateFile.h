#pragma once
// Private temporary files: created 0600 with O_EXCL inside a private folder, so that no other
// user can read or pre-plant them. `uniqueName` gives "<prefix><UUID><suffix>".
// Thread-safety: pure functions of the file system.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

/// A random version-4 UUID in upper-case canonical form.
std::string makeUUID();

/// Creates a new empty file `folder/<prefix><UUID><suffix>` (0600, O_EXCL) and returns its path.
/// The folder is created 0700 when missing. Throws std::filesystem::filesystem_error on failure.
std::filesystem::path createPrivateFile(const std::filesystem::path& folder, std::string_view prefix,
                                        std::string_view suffix);

/// A sub-folder of the private temporary directory for one purpose, created 0700 when missing.
std::filesystem::path privateTemporarySubdirectory(std::string_view name);

/// Deletes the file when it goes out of scope, on every path.
class ScopedFileRemoval {
public:
    explicit ScopedFileRemoval(std::filesystem::path path) : path_(std::move(path)) {}
    ~ScopedFileRemoval();
    ScopedFileRemoval(const ScopedFileRemoval&) = delete;
    ScopedFileRemoval& operator=(const ScopedFileRemoval&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace platform
