#pragma once
// A WAV file written while audio arrives, in the format of TemporaryWav: the header with a data
// size of 0 first, then samples appended, then the header rewritten with the real size on finish.
//
//   kavel::app::WavStreamWriter writer(kavel::app::TemporaryWav::folder("kavel-meeting-mic") / name);
//   writer.append(pcm);            // 16-bit values; the caller converts floats its own way
//   writer.finish();               // header now tells the data size; the file belongs to the caller
//
// The file is created new (0600, O_EXCL, never through a symbolic link). Samples beyond what a
// header can describe (TemporaryWav::maximumDataSize bytes) are dropped, so the header never wraps.
// Thread-safety: one writer belongs to one thread at a time.
#include <cstdint>
#include <filesystem>
#include <span>

namespace kavel::app {

class WavStreamWriter {
public:
    /// Creates the file and writes the header for 0 bytes. Throws std::filesystem::filesystem_error.
    explicit WavStreamWriter(std::filesystem::path file);
    /// Finishes the file when that has not happened yet (errors are swallowed here).
    ~WavStreamWriter();
    WavStreamWriter(const WavStreamWriter&) = delete;
    WavStreamWriter& operator=(const WavStreamWriter&) = delete;

    /// Appends samples; returns how many were written (fewer only at the size limit).
    /// Throws std::filesystem::filesystem_error on a failed write, std::logic_error after finish().
    std::size_t append(std::span<const std::int16_t> samples);
    /// Rewrites the header with the bytes written and closes the file. A second call does nothing.
    void finish();

    const std::filesystem::path& path() const { return path_; }
    std::uint32_t dataSize() const { return dataSize_; }
    bool isFinished() const { return fd_ < 0; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint32_t dataSize_ = 0;
};

}  // namespace kavel::app
