#pragma once
// A sample source over a raw file of native-order 32-bit float samples (no header), mapped
// read-only into memory so that the system pages samples in only when a window asks for them.
// The source owns the file: cleanup() deletes it, and so does destruction if nobody did.
// Usage: auto made = factory.makeDiskBackedSource(url, 16000); made.source->copySamples(...);
//        made.source->cleanup();
// Thread-safety: reads may run from several threads at once; cleanup() must not race with them.
#include "BrenvoAudio/Shared/StreamingAudioSampleSource.h"

#include <cstddef>
#include <filesystem>

namespace brenvo {

class DiskBackedAudioSampleSource final : public StreamingAudioSampleSource {
public:
    /// Maps the file (a plain read when mapping fails). Throws std::filesystem::filesystem_error.
    explicit DiskBackedAudioSampleSource(std::filesystem::path fileURL);
    ~DiskBackedAudioSampleSource() override;
    DiskBackedAudioSampleSource(const DiskBackedAudioSampleSource&) = delete;
    DiskBackedAudioSampleSource& operator=(const DiskBackedAudioSampleSource&) = delete;

    static constexpr int64_t floatStride = 4;
    const std::filesystem::path& fileURL() const { return fileURL_; }
    /// The mapped bytes; `mappedByteCount()` of them.
    const std::byte* mappedData() const { return data_; }
    std::size_t mappedByteCount() const { return byteCount_; }

    int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, int64_t offset, int64_t count) const override;

    /// Unmaps and deletes the raw file; a failure to delete is ignored. Do not read afterwards.
    void cleanup();

private:
    void release();

    std::filesystem::path fileURL_;
    const std::byte* data_ = nullptr;
    std::size_t byteCount_ = 0;
    bool mapped_ = false;
    bool cleanedUp_ = false;
    int64_t sampleCount_ = 0;
};

}  // namespace brenvo
