/*
 * Finds the recordings a test left behind and parses them, so that suites can check both which
 * files exist and what they hold.
 */
#include "CaptureTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace capturetest {

// With an error_code a missing folder gives an empty range, so the result is an empty list and not
// an exception. Directory order is unspecified, hence the sort.
std::vector<std::filesystem::path> PrivateTemporaryFolder::filesIn(const std::string& purpose) const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             folder_.path() / ("kavel-" + std::to_string(::getuid())) / purpose, error)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

namespace {
// Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as an int would
// reach the sign bit.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
}  // namespace

WavFile readWav(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    WavFile wav;
    wav.fileSize = bytes.size();
    // A file too short for the header returns with only fileSize set, which keeps the fixed
    // offsets below in range.
    if (bytes.size() < 44) return wav;
    wav.riffSize = u32(bytes, 4);
    wav.dataSize = u32(bytes, 40);
    wav.plainHeader = std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) == 0 &&
                      u32(bytes, 16) == 16 && u16(bytes, 20) == 1 && u16(bytes, 22) == 1 && u32(bytes, 24) == 16000 &&
                      u32(bytes, 28) == 32000 && u16(bytes, 32) == 2 && u16(bytes, 34) == 16 &&
                      std::memcmp(bytes.data() + 36, "data", 4) == 0;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) wav.samples.push_back(static_cast<int16_t>(u16(bytes, i)));
    return wav;
}

}  // namespace capturetest
