/*
 * Stores a remote asset at a fixed path, or returns its bytes directly. ensure creates the parent
 * folder, sends the request and checks the status before a writer or mover touches the
 * destination, so a non-2xx answer leaves an existing entry alone. Both the default writer and
 * file mode work through a temporary file in the destination's own folder, which keeps the final
 * rename within one directory. Failures reach the caller as exceptions.
 */
#include "BrenvoAudio/AssetDownloader.h"

#include "Platform/Core/PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace brenvo {
namespace fs = std::filesystem;

namespace {

// symlink_status does not follow links, so a dangling symlink counts as an entry. A path whose
// status cannot be read has type none and counts as absent.
bool entryExists(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found &&
           fs::symlink_status(path, ignored).type() != fs::file_type::none;
}

// For "cache/vocab_index.json" the folder is "cache", the prefix ".vocab_index.json." and the
// suffix ".download". A bare file name has an empty parent, so "." stands in for it.
fs::path temporaryBeside(const fs::path& destination) {
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    std::string prefix = ".";
    prefix += destination.filename().string();
    prefix += '.';
    return platform::createPrivateFile(folder, prefix, ".download");
}

[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

void AssetDownloader::defaultDataWriter(const std::vector<uint8_t>& bytes, const fs::path& destination) {
    const fs::path temporary = temporaryBeside(destination);
    platform::ScopedFileRemoval removeTemporary(temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throwErrno("cannot open temporary file", temporary);
    size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        if (n < 0) {
            // A signal interrupted the call before any byte was written; the same offset is tried
            // again.
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            // close may overwrite errno, and throwErrno reads it, so the write's own error is put
            // back first.
            errno = saved;
            throwErrno("cannot write temporary file", temporary);
        }
        // write may accept fewer bytes than asked; the next round continues after those taken.
        offset += static_cast<size_t>(n);
    }
    // The bytes are flushed before the rename, so the destination name does not come to point at
    // content still waiting to be written.
    if (::fsync(fd) != 0 || ::close(fd) != 0) throwErrno("cannot write temporary file", temporary);
    fs::rename(temporary, destination);
}

void AssetDownloader::defaultFileMover(const fs::path& source, const fs::path& destination) {
    // remove_all also clears a non-empty directory, which a rename could not replace. For a
    // symlink it removes the link, not its target.
    if (entryExists(destination)) fs::remove_all(destination);
    fs::rename(source, destination);
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const platform::HttpSession& session,
                                 const AppLogger& logger, std::stop_token stop) {
    const fs::path& destination = descriptor.destinationURL;
    if (descriptor.skipIfExists && entryExists(destination)) return destination;
    if (!destination.parent_path().empty()) fs::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    platform::HttpRequest request;
    request.url = descriptor.remoteURL;
    if (descriptor.transferMode.kind == TransferMode::Kind::data) {
        platform::HttpDataResponse answer = session.get(request, stop);
        if (!answer.response.isSuccess())
            throw Error::invalidResponse(descriptor.description, answer.response.statusCode);
        descriptor.transferMode.writer(answer.body, destination);
    } else {
        const fs::path temporary = temporaryBeside(destination);
        platform::ScopedFileRemoval removeTemporary(temporary);
        const platform::HttpResponse response = session.download(request, temporary, {}, stop);
        if (!response.isSuccess()) throw Error::invalidResponse(descriptor.description, response.statusCode);
        descriptor.transferMode.mover(temporary, destination);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::vector<uint8_t> AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                                const platform::HttpSession& session, const AppLogger& logger,
                                                std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    platform::HttpRequest request;
    request.url = url;
    platform::HttpDataResponse answer = session.get(request, stop);
    if (!answer.response.isSuccess()) throw Error::invalidResponse(description, answer.response.statusCode);
    // body is a member of answer, so a plain return would copy it; the move hands over the buffer.
    return std::move(answer.body);
}

}  // namespace brenvo
