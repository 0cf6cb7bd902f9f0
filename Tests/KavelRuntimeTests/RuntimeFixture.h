#pragma once
// What the coordinator tests stand on: a home folder whose engine model cache holds synthetic
// Parakeet v2 and v3 sets, the diarizer's segmentation and embedding models and a chosen
// voice-activity model, plus a private temporary folder, all pinned through the environment so
// that nothing reaches a network.
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kavel::app::testing {

enum class Detector {
    energy,  // speech probability from the chunk's loudness
    echo,    // the chunk's last sample is its probability
    none,    // no detector and no diarizer models: their loads fail
};

class RuntimeEnvironment {
public:
    explicit RuntimeEnvironment(Detector detector = Detector::energy);
    const std::filesystem::path& temporaryRoot() const { return temporary_.path(); }
    /// Files in the private "kavel-dictation-audio" folder of this test.
    std::vector<std::filesystem::path> dictationFiles() const;

private:
    testsupport::TemporaryDirectory temporary_;
    testsupport::ScopedEnvironment environment_;
};

/// Writes samples as a WAV file in the application's own format; returns the path.
std::filesystem::path writeWavFile(const std::filesystem::path& file, const std::vector<float>& samples);

/// Audio in which the synthetic Parakeet models find `tokens` (one every six encoder frames).
std::vector<float> parakeetAudio(const std::vector<int>& tokens, std::size_t sampleCount = 48000);
/// The text the synthetic vocabulary gives those tokens, trimmed.
std::string parakeetText(const std::vector<int>& tokens);

}  // namespace kavel::app::testing
