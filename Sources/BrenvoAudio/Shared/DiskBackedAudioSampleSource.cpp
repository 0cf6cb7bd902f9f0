/*
 * Maps a raw float file for reading, or loads it into a heap buffer when mapping is refused, and
 * serves clamped copies from it. mapped_ records which of the two release() must undo. A null
 * data_ means there is nothing to read, which holds for an empty file and after cleanup(), and
 * cleanedUp_ makes later cleanups, including the destructor's, do nothing.
 */
#include "BrenvoAudio/Shared/DiskBackedAudioSampleSource.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace brenvo {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(fs::path fileURL) : fileURL_(std::move(fileURL)) {
    const int fd = ::open(fileURL_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open the sample file", fileURL_);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // close() may overwrite errno, which fail() reads.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fail("cannot read the sample file's size", fileURL_);
    }
    byteCount_ = static_cast<std::size_t>(info.st_size);
    // mmap rejects a zero length, so an empty file stays unmapped and has no samples.
    if (byteCount_ > 0) {
        void* address = ::mmap(nullptr, byteCount_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address != MAP_FAILED) {
            data_ = static_cast<const std::byte*>(address);
            mapped_ = true;
        } else {
            // Where mapping is refused, read the bytes instead.
            auto* copy = new std::byte[byteCount_];
            std::size_t done = 0;
            while (done < byteCount_) {
                const ssize_t got = ::pread(fd, copy + done, byteCount_ - done, static_cast<off_t>(done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    // A read of 0 means the file ended before the size fstat gave; errno is not
                    // set then, so EIO is reported.
                    const int saved = got < 0 ? errno : EIO;
                    delete[] copy;
                    ::close(fd);
                    errno = saved;
                    fail("cannot read the sample file", fileURL_);
                }
                done += static_cast<std::size_t>(got);
            }
            data_ = copy;
        }
    }
    ::close(fd);
    // Trailing bytes short of a whole float are left out: 10 bytes give 2 samples.
    sampleCount_ = static_cast<int64_t>(byteCount_ / floatStride);
}

DiskBackedAudioSampleSource::~DiskBackedAudioSampleSource() {
    cleanup();
}

void DiskBackedAudioSampleSource::release() {
    if (!data_) return;
    if (mapped_) {
        ::munmap(const_cast<std::byte*>(data_), byteCount_);
    } else {
        delete[] data_;
    }
    data_ = nullptr;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    // offset is clamped by reference, so the address below uses the corrected value: with 100
    // samples, offset 90 and count 20 copy 10.
    const int64_t n = clampSampleRange(data_ ? sampleCount_ : 0, offset, count);
    if (n <= 0) return;
    std::memcpy(destination, data_ + offset * floatStride, static_cast<std::size_t>(n) * floatStride);
}

void DiskBackedAudioSampleSource::cleanup() {
    if (cleanedUp_) return;
    cleanedUp_ = true;
    release();
    std::error_code ignored;
    fs::remove(fileURL_, ignored);
}

}  // namespace brenvo
