#pragma once
// The one audio format the application's parts hand each other: RIFF/WAVE, 16-bit signed PCM,
// mono, 16,000 Hz, the plain 44-byte header and nothing else (samples start at byte 44).
//
//   auto file = kavel::app::TemporaryWav::write(samples);   // kavel-dictation-audio/<UUID>.wav
//   platform::ScopedFileRemoval removal(file);
//   std::vector<float> back = kavel::app::TemporaryWav::readSamples(bytes);   // the app's own reader
//
// Files live in per-purpose folders of the private per-user temporary directory (0700; files
// 0600). Thread-safety: pure functions of their arguments and the file system.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace kavel::app {

class TemporaryWav {
public:
    static constexpr std::size_t headerSize = 44;
    static constexpr std::uint32_t sampleRate = 16000;
    /// The largest data size whose RIFF size (data size + 36) still fits in 32 bits.
    static constexpr std::uint32_t maximumDataSize = 0xFFFFFFFFu - 36u;

    static constexpr std::string_view dictationFolderName = "kavel-dictation-audio";
    static constexpr std::string_view meetingMicrophoneFolderName = "kavel-meeting-mic";
    static constexpr std::string_view systemAudioFolderName = "kavel-system-audio";

    /// The 44 header bytes for `dataSize` bytes of samples.
    static std::array<std::uint8_t, headerSize> header(std::uint32_t dataSize);

    /// The dictation writer's conversion: 1 or more → 32767; otherwise max(s, −1) × 32767 rounded
    /// half away from zero (so never −32768). NaN becomes 0 (silence), not full scale.
    static std::int16_t pcmValue(float sample);

    /// Header and samples of a whole buffer. Throws std::length_error when the samples need more
    /// than `maximumDataSize` bytes (the header would wrap).
    static std::vector<std::uint8_t> encode(std::span<const float> samples);

    /// The private folder of one purpose (created 0700 when missing). Throws
    /// std::filesystem::filesystem_error when it cannot be made or is not a real folder.
    static std::filesystem::path folder(std::string_view name);

    /// Writes the buffer atomically as "kavel-dictation-audio/<UUID>.wav" (a temporary file renamed
    /// into place; no file is left on failure) and returns its path. Throws the file system's error.
    static std::filesystem::path write(std::span<const float> samples);

    /// Removes everything inside the folder of `name`; a symbolic link inside is removed itself,
    /// never followed. A folder that is a link, or not ours, is left alone. Never throws; returns
    /// the entries found, an entry that could not be removed included (0 when unlistable).
    static std::size_t emptyFolder(std::string_view name);

    /// The application's own reader: the bytes after the first 44 (the header is not examined) as
    /// signed 16-bit little-endian samples divided by 32767; an odd last byte is ignored. Callers
    /// refuse files of 44 bytes or fewer first, with their own error.
    static std::vector<float> readSamples(std::span<const std::uint8_t> fileBytes);

    /// The whole file. Throws std::filesystem::filesystem_error when it cannot be read.
    static std::vector<std::uint8_t> readFile(const std::filesystem::path& file);
};

}  // namespace kavel::app
