#pragma once
// Helpers of the capture suites: a private temporary folder per test (recordings land there),
// and a reader of the recorders' WAV files.
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace capturetest {

/// Points the private temporary directory at a folder of this test.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() { environment_.set("TMPDIR", folder_.path().string()).unset("XDG_RUNTIME_DIR"); }
    const std::filesystem::path& path() const { return folder_.path(); }
    /// Files in one purpose folder ("kavel-meeting-mic", …), sorted.
    std::vector<std::filesystem::path> filesIn(const std::string& purpose) const;

private:
    testsupport::TemporaryDirectory folder_;
    testsupport::ScopedEnvironment environment_;
};

struct WavFile {
    uint32_t riffSize = 0;
    uint32_t dataSize = 0;
    uint64_t fileSize = 0;
    bool plainHeader = false;  // RIFF/WAVE, fmt 16, PCM mono 16 kHz 16-bit, "data" at 36
    std::vector<int16_t> samples;
};

WavFile readWav(const std::filesystem::path& file);

}  // namespace capturetest
