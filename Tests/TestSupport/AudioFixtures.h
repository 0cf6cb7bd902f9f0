#pragma once
// Real audio files for tests, made by sox (tones, silences) and espeak-ng (speech) into a folder,
// in a chosen rate, channel count, sample encoding and container, with an exact frame count
// where asked. Failures of the tools fail the calling test (gtest ADD_FAILURE) and return a path
// that does not exist.
//
//   testsupport::TemporaryDirectory dir;
//   auto tone = testsupport::makeTone(dir.path(), "a", 48000, {.sampleRate = 48000, .channels = 2});
//   auto speech = testsupport::makeSpeech(dir.path(), "s", "hello world", {.sampleRate = 22050});
//   std::vector<float> reference = testsupport::soxSamples(tone, 16000);   // sox's own conversion
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

enum class SampleEncoding { uint8, int16, int24, int32, float32, float64 };

struct AudioSpec {
    int sampleRate = 16000;
    int channels = 1;
    SampleEncoding encoding = SampleEncoding::int16;
    /// sox's file type and the file's extension: "wav", "flac", "ogg", "aiff", "caf"…
    std::string fileType = "wav";
};

/// A sine tone of exactly `frames` frames (same on every channel) as `folder/<name>.<fileType>`.
std::filesystem::path makeTone(const std::filesystem::path& folder, const std::string& name, int64_t frames,
                               const AudioSpec& spec = {}, double frequency = 440.0, double amplitude = 0.5);
/// Digital silence of exactly `frames` frames (0 gives a valid file with no frames).
std::filesystem::path makeSilence(const std::filesystem::path& folder, const std::string& name, int64_t frames,
                                  const AudioSpec& spec = {});
/// `sentence` spoken by espeak-ng, converted by sox to the requested format (length as espeak made it).
std::filesystem::path makeSpeech(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& sentence, const AudioSpec& spec = {});
/// A file whose channels differ: channel c is a sine of 200·(c + 1) Hz, amplitude 0.8/(c + 1).
std::filesystem::path makeDistinctChannels(const std::filesystem::path& folder, const std::string& name, int64_t frames,
                                           const AudioSpec& spec);

/// The file converted by sox itself to 32-bit float at `sampleRate` with `channels` channels
/// (interleaved), for comparing against our conversion.
std::vector<float> soxSamples(const std::filesystem::path& file, int sampleRate = 16000, int channels = 1);
/// The frame count sox reports for the file.
int64_t soxFrameCount(const std::filesystem::path& file);
/// A raw file of native-order 32-bit floats.
std::vector<float> readRawFloats(const std::filesystem::path& file);

}  // namespace testsupport
