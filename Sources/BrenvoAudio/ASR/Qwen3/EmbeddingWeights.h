#pragma once
// The Qwen3 token embedding table, kept in its half-precision file form and widened to float one
// row at a time. File "qwen3_asr_embeddings.bin", little-endian: u32 vocabulary size (151936),
// u32 hidden size (1024), then vocab × hidden IEEE half values, row-major by token id.
// The file is mapped read-only rather than copied: the same bytes, paged in by the kernel and
// shared with the page cache.
// Usage: auto weights = std::make_shared<EmbeddingWeights>(path); auto row = weights->embedding(42);
// Thread-safety: immutable after construction; safe to read from any thread.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace brenvo {

class EmbeddingWeights {
public:
    static constexpr std::uint64_t expectedFileSize = 8ull + 151936ull * 1024ull * 2ull;  // 311,164,936

    /// Reads and checks the whole file: Qwen3AsrError::invalidVocabulary under 8 bytes,
    /// generationFailed for a wrong header or length; read failures as std::filesystem_error.
    explicit EmbeddingWeights(const std::filesystem::path& contentsOf);
    ~EmbeddingWeights();
    EmbeddingWeights(const EmbeddingWeights&) = delete;
    EmbeddingWeights& operator=(const EmbeddingWeights&) = delete;

    std::int64_t vocabSize() const { return vocabSize_; }
    std::int64_t hiddenSize() const { return hiddenSize_; }
    /// The whole file's bytes (header included).
    const std::uint8_t* data() const { return data_; }
    std::size_t byteCount() const { return size_; }

    /// One row of `hiddenSize` floats; zeros for an id outside 0 ..< vocabSize.
    std::vector<float> embedding(std::int64_t tokenId) const;
    /// Writes one row into `out` (hiddenSize floats).
    void embeddingInto(std::int64_t tokenId, float* out) const;
    /// One row per id, in order.
    std::vector<std::vector<float>> embeddings(const std::vector<std::int32_t>& tokenIds) const;

    /// IEEE 754 half → float, subnormals, infinities and NaN included.
    static float halfToFloat(std::uint16_t half);

private:
    std::int64_t vocabSize_ = 0;
    std::int64_t hiddenSize_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace brenvo
