#pragma once
// Synthetic Parakeet v3 models for the sliding-window tests: written once per process into a
// private home folder's model cache (so start(source) and the recovery rebuild find them without a
// network), with helpers for audio, buffers and draining update streams.
#include "BrenvoAudio/ASR/AsrModels.h"
#include "BrenvoAudio/ASR/Streaming/StreamingAsrManager.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace brenvo::testing {

/// The home folder whose model cache holds the v3 set.
const std::filesystem::path& syntheticHome();
/// The v3 set loaded from that cache.
const AsrModels& cachedV3Models();
/// A separate v3 set whose decoder fails for good once fed `token`, loaded from its own folder.
AsrModels poisonedModels(int token);

platform::PCMBuffer pcmBuffer(const std::vector<float>& samples);
/// Ends the stream from the consumer's side and returns everything it had received.
std::vector<StreamingTranscriptionUpdate> drain(const StreamingUpdateStream& stream);
/// The text the synthetic vocabulary gives a token sequence.
std::string tokenText(const std::vector<int>& tokens);

/// Points HOME at the synthetic home and the hub at a closed port for the test's lifetime.
class SyntheticHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("HOME", syntheticHome().string());
        environment.set("REGISTRY_URL", "http://127.0.0.1:9");
    }
    testsupport::ScopedEnvironment environment;
};

}  // namespace brenvo::testing
