/*
 * Builds, writes, reads and clears WAV files of one fixed format, using only its arguments and the
 * file system. On the way out, write() checks the folder, encodes the float samples behind a
 * 44-byte header, fills a staging file and renames it into place. On the way back, readFile()
 * loads the bytes and readSamples() turns what follows the header into floats. Both directions
 * scale by 32767 and store the low byte first, so a change to one side must be matched in the
 * other.
 */
#include "KavelNativeApp/Runtime/TemporaryWav.h"

#include "Platform/Core/FileWriting.h"
#include "Platform/Core/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kavel::app {
namespace fs = std::filesystem;

namespace {

void putU16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value & 0xFF);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Shifting gives the same byte order on any host: 32036 (0x7D24) is stored as 24 7D 00 00.
void putU32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::array<std::uint8_t, TemporaryWav::headerSize> TemporaryWav::header(std::uint32_t dataSize) {
    std::array<std::uint8_t, headerSize> bytes{};
    auto* out = bytes.data();
    const auto tag = [](std::uint8_t* at, const char* text) {
        for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(text[i]);
    };
    tag(out, "RIFF");
    // Sizes that would wrap are clamped: the header never describes a wrapped size.
    const std::uint32_t size = dataSize > maximumDataSize ? maximumDataSize : dataSize;
    // The RIFF size leaves out its own first 8 bytes, so it is the data size plus 44 - 8 = 36. One
    // second of audio has 32000 data bytes and gives 32036.
    putU32(out + 4, size + 36);
    tag(out + 8, "WAVE");
    tag(out + 12, "fmt ");
    // The format block is 16 bytes long: PCM, one channel, the sample rate, 16000 × 2 = 32000
    // bytes per second, 2 bytes per frame and 16 bits per sample. These must agree with what
    // encode() writes.
    putU32(out + 16, 16);
    putU16(out + 20, 1);
    putU16(out + 22, 1);
    putU32(out + 24, sampleRate);
    putU32(out + 28, sampleRate * 2);
    putU16(out + 32, 2);
    putU16(out + 34, 16);
    tag(out + 36, "data");
    putU32(out + 40, size);
    return bytes;
}

std::int16_t TemporaryWav::pcmValue(float sample) {
    // Tested first because NaN fails every comparison below and would reach the integer cast,
    // where the result is undefined.
    if (std::isnan(sample)) return 0;
    if (sample >= 1.0f) return 32767;
    // The lower bound gives -32767, so -2.0 and -1.0 are stored alike. 0.5 scales to 16383.5 and
    // becomes 16384; -0.5 becomes -16384.
    const float scaled = std::max(sample, -1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::round(scaled));  // std::round: halves away from zero
}

std::vector<std::uint8_t> TemporaryWav::encode(std::span<const float> samples) {
    // Compared in samples, before the doubling is narrowed to 32 bits: the limit is 2147483629
    // samples, or 4294967258 bytes.
    if (samples.size() > maximumDataSize / 2) throw std::length_error("audio too long for a WAV file");
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(headerSize + dataSize);
    const auto head = header(dataSize);
    bytes.insert(bytes.end(), head.begin(), head.end());
    for (float sample : samples) {
        // The unsigned cast keeps the bit pattern for the split into bytes: -2 becomes 0xFFFE and
        // is stored as FE FF.
        const auto value = static_cast<std::uint16_t>(pcmValue(sample));
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return bytes;
}

fs::path TemporaryWav::folder(std::string_view name) {
    const fs::path path = platform::privateTemporarySubdirectory(name);
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // test below, even when it points to a directory.
    if (::lstat(path.c_str(), &info) != 0) platform::throwFileError("cannot inspect folder", path);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        throw fs::filesystem_error("temporary folder is not a private folder", path,
                                   std::make_error_code(std::errc::not_a_directory));
    }
    return path;
}

fs::path TemporaryWav::write(std::span<const float> samples) {
    const fs::path directory = folder(dictationFolderName);
    // Encoded before the staging file is created, so audio that is too long throws without leaving
    // anything to clean up.
    const std::vector<std::uint8_t> bytes = encode(samples);
    const fs::path target = directory / (platform::makeUUID() + ".wav");
    // Written beside the target under a hidden name, then renamed: readers never see half a file.
    const fs::path staging = platform::createPrivateFile(directory, ".", ".partial");
    try {
        const int fd = ::open(staging.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) platform::throwFileError("cannot open file", staging);
        try {
            platform::writeAllAt(fd, bytes, 0, staging);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // Checked because a delayed write error may show up only at close. It stands outside the
        // inner try, so the descriptor is not closed twice.
        if (::close(fd) != 0) platform::throwFileError("cannot write file", staging);
        if (::rename(staging.c_str(), target.c_str()) != 0)
            platform::throwFileError("cannot move file into place", target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(staging, ignored);
        throw;
    }
    return target;
}

std::size_t TemporaryWav::emptyFolder(std::string_view name) {
    // All paths are collected before the first removal, so deleting does not disturb the directory
    // iteration.
    std::vector<fs::path> entries;
    try {
        const fs::path directory = folder(name);
        std::error_code error;
        for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(it->path());
        }
        // An error partway through the listing also ends here, with nothing removed.
        if (error) return 0;
    } catch (const std::exception&) {
        // Leftovers are only tidied; a folder that cannot be used is not an error here.
        return 0;
    }
    for (const auto& entry : entries) {
        std::error_code ignored;
        // remove_all removes a symbolic link itself and never descends through one.
        fs::remove_all(entry, ignored);
    }
    return entries.size();
}

std::vector<float> TemporaryWav::readSamples(std::span<const std::uint8_t> fileBytes) {
    std::vector<float> samples;
    if (fileBytes.size() <= headerSize) return samples;
    // Whole samples only: 49 bytes leave 5 after the header, which makes 2 samples.
    const std::size_t count = (fileBytes.size() - headerSize) / 2;
    samples.reserve(count);
    const std::uint8_t* data = fileBytes.data() + headerSize;
    for (std::size_t i = 0; i < count; ++i) {
        // The two bytes are joined unsigned and then reinterpreted as signed: FE FF gives 0xFFFE,
        // which is -2.
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i]) |
                                                     static_cast<std::uint16_t>(data[2 * i + 1] << 8));
        // 32767 comes back as exactly 1.0. A stored -32768, which pcmValue() does not produce,
        // comes out slightly below -1.
        samples.push_back(static_cast<float>(value) / 32767.0f);
    }
    return samples;
}

std::vector<std::uint8_t> TemporaryWav::readFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) platform::throwFileError("cannot read file", file);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data arrived; it is repeated, not reported
            // as a failure.
            if (errno == EINTR) continue;
            // close may overwrite errno, so the read's own error is kept for the exception.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            platform::throwFileError("cannot read file", file);
        }
        if (got == 0) break;
        // A read may return less than the buffer holds, so only the bytes received are appended; 0
        // marks the end, and an empty file gives an empty vector.
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

}  // namespace kavel::app
