/*
 * Builds random names and uses them to create files and folders that only their owner can open.
 * File creation relies on the kernel to refuse a name already taken and then draws another. A
 * separate guard object deletes a file at the end of a scope.
 */
#include "Platform/Core/PrivateFile.h"

#include "Platform/Core/StandardDirectories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

std::string makeUUID() {
    // One generator per thread, seeded on first use, so no lock is needed.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const uint64_t word = generator();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    // The high four bits become 4, the version: 0xAB turns into 0x4B. The next line sets the top
    // two bits to 10, the variant: 0xFF turns into 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the closing NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

fs::path createPrivateFile(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
    // mkdir makes one level only, so the parent must exist; a folder already there is no error.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path path = folder / (std::string(prefix) + makeUUID() + std::string(suffix));
        // O_EXCL makes the existence check and the creation one step, which fails with EEXIST if
        // the name is taken.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name collision is worth another try; other errors would just repeat.
        if (errno != EEXIST) {
            throw fs::filesystem_error("cannot create private file", path,
                                       std::error_code(errno, std::generic_category()));
        }
    }
    throw fs::filesystem_error("cannot create a unique private file", folder,
                               std::make_error_code(std::errc::file_exists));
}

fs::path privateTemporarySubdirectory(std::string_view name) {
    const fs::path folder = privateTemporaryDirectory() / std::string(name);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
    }
    return folder;
}

// The error_code overload keeps remove from throwing out of a destructor; a file already gone is
// fine.
ScopedFileRemoval::~ScopedFileRemoval() {
    std::error_code ignored;
    fs::remove(path_, ignored);
}

}  // namespace platform
