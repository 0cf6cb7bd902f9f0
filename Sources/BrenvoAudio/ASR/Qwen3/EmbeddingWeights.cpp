/*
 * Maps the embedding file into memory and decodes rows from it on demand. The constructor checks
 * file type, header and exact length before mapping, and the row readers rely on those checks when
 * they compute offsets without testing them against the file size. Both embedding() and
 * embeddings() end in embeddingInto, which widens each stored half through halfToFloat. The object
 * owns the mapping and releases it in the destructor, so pointers from data() must not outlive it.
 */
#include "BrenvoAudio/ASR/Qwen3/EmbeddingWeights.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrConfig.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrError.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace brenvo {
namespace {

// Assembles the value byte by byte, so the result does not depend on the host's byte order or on
// alignment. The bytes 00 04 00 00 give 1024. Widening before the shift keeps a high top byte out
// of the sign bit of an int.
std::uint32_t readLittleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Closes the descriptor on every path.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

EmbeddingWeights::EmbeddingWeights(const std::filesystem::path& contentsOf) {
    // The descriptor is needed only during construction, because a mapping stays valid after its
    // file is closed.
    const FileDescriptor file{::open(contentsOf.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throwFileError("Cannot open file", contentsOf, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throwFileError("Cannot read file", contentsOf, errno);
    // A directory can also be opened read-only, so the type is checked explicitly.
    if (!S_ISREG(info.st_mode)) throwFileError("Not a regular file", contentsOf, EINVAL);
    const auto length = static_cast<std::uint64_t>(info.st_size);
    if (length < 8) throw Qwen3AsrError::invalidVocabulary();

    std::uint8_t header[8];
    if (::pread(file.fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        // A short read does not set errno, so EIO is reported when errno is zero.
        throwFileError("Cannot read file", contentsOf, errno ? errno : EIO);
    }
    const std::uint32_t vocab = readLittleEndian32(header);
    const std::uint32_t hidden = readLittleEndian32(header + 4);
    if (vocab != static_cast<std::uint32_t>(Qwen3AsrConfig::vocabSize)) {
        throw Qwen3AsrError::generationFailed("Embedding vocab size " + std::to_string(vocab) + " != config " +
                                              std::to_string(Qwen3AsrConfig::vocabSize));
    }
    if (hidden != static_cast<std::uint32_t>(Qwen3AsrConfig::hiddenSize)) {
        throw Qwen3AsrError::generationFailed("Embedding hidden size " + std::to_string(hidden) + " != config " +
                                              std::to_string(Qwen3AsrConfig::hiddenSize));
    }
    // An exact match guarantees that every row below vocabSize lies fully inside the mapping.
    if (length != expectedFileSize) {
        throw Qwen3AsrError::generationFailed("Embedding file size mismatch: expected " +
                                              std::to_string(expectedFileSize) + ", got " + std::to_string(length));
    }
    // Mapping is the last step that can throw. The destructor does not run for a constructor that
    // throws, so a later failure would leak the mapping.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED) throwFileError("Cannot map file", contentsOf, errno);
    data_ = static_cast<const std::uint8_t*>(mapped);
    size_ = static_cast<std::size_t>(length);
    vocabSize_ = vocab;
    hiddenSize_ = hidden;
}

EmbeddingWeights::~EmbeddingWeights() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// Rebuilds the float's bits from the half's sign, exponent and mantissa. The exponent bias changes
// from 15 to 127 and the mantissa grows from 10 to 23 bits, hence the shift by 13. For 0x3C00 the
// exponent 15 becomes 127, which is 1.0.
float EmbeddingWeights::halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise it
            int shift = 0;
            // Shifts until the implicit leading bit appears, lowering the exponent once per step.
            // For 0x0001 that takes 10 shifts, giving exponent 113 - 10 = 103, which is 2^-24.
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                ++shift;
            }
            mantissa &= 0x3FFu;
            bits = sign | (static_cast<std::uint32_t>(127 - 15 + 1 - shift) << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1F) {
        // A zero mantissa stays infinity, while a nonzero one stays NaN with its payload bits
        // kept.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void EmbeddingWeights::embeddingInto(std::int64_t tokenId, float* out) const {
    const auto width = static_cast<std::size_t>(hiddenSize_);
    // Must come before the offset is computed, since a negative id cast to size_t would point far
    // outside the mapping.
    if (tokenId < 0 || tokenId >= vocabSize_) {
        std::fill(out, out + width, 0.0f);
        return;
    }
    // Skips the 8-byte header, then two bytes per value: with a width of 1024, token 42 starts at
    // 8 + 2 * 42 * 1024 = 86024.
    const std::uint8_t* row = data_ + 8 + 2 * static_cast<std::size_t>(tokenId) * width;
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = halfToFloat(static_cast<std::uint16_t>(row[2 * i] | (row[2 * i + 1] << 8)));
    }
}

std::vector<float> EmbeddingWeights::embedding(std::int64_t tokenId) const {
    std::vector<float> row(static_cast<std::size_t>(hiddenSize_));
    embeddingInto(tokenId, row.data());
    return row;
}

std::vector<std::vector<float>> EmbeddingWeights::embeddings(const std::vector<std::int32_t>& tokenIds) const {
    std::vector<std::vector<float>> rows;
    rows.reserve(tokenIds.size());
    // Repeated ids are decoded again and unknown ids give zero rows, so the result always has one
    // row per input id.
    for (const std::int32_t id : tokenIds) rows.push_back(embedding(id));
    return rows;
}

}  // namespace brenvo
