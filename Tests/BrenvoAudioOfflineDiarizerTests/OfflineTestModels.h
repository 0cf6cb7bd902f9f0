#pragma once
// Synthetic offline-diarizer models, written in TorchScript with the real names and shapes, and the
// repository folder that holds them:
//   Segmentation: energy-driven speech detection (frame energy above 1e-4, smoothed over ~0.5 s);
//     each speech frame goes to the local speaker of its voice's pitch band (below 140 Hz → slot 0,
//     140–240 Hz → slot 1, above → slot 2) as a powerset class so confident that the other classes
//     and the silent slots come out at exactly 0. 589 frames per window.
//   FBank: per-frame spectral statistics [energy, voiced, pitch] of the window ([1, 589, 3]).
//   Embedding: the mask-weighted mean pitch of the voiced frames as a Gaussian bump over 256 values
//     (60–400 Hz); zeros when the mask covers no voiced frame.
//   PldaRho: neighbouring pairs of the embedding summed and scaled by 8 (128 values), so that the
//     voices lie as far apart in the PLDA space as real speakers do.
// Variants (output type, class count, rho length) let tests feed the stages malformed outputs.
#include <filesystem>
#include <string>
#include <vector>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerModels.h"
#include "TestSupport/ML/ModelBuilder.h"

namespace offlinetest {

struct SegmentationOptions {
    int classes = 7;
    int busySteps = 0;  // matrix products of 256 × 256 per prediction, which keep its thread team busy
    std::string outputName = "segments";
    platform::ml::ArrayDataType outputType = platform::ml::ArrayDataType::float32;
};

testsupport::TestModel segmentationModel(const SegmentationOptions& options = {});
testsupport::TestModel fbankModel(int busySteps = 0);  // busy steps as for the segmentation
testsupport::TestModel embeddingModel(platform::ml::ArrayDataType outputType = platform::ml::ArrayDataType::float32);
testsupport::TestModel pldaRhoModel(int rhoValues = 128,
                                    platform::ml::ArrayDataType outputType = platform::ml::ArrayDataType::float32);

/// {"tensors": {"psi": {"data_base64": …}}} with the values as little-endian float32, the Base64
/// broken into lines of `lineLength` characters (0: one line).
std::string psiFile(const std::vector<float>& values, size_t lineLength = 0);
std::string base64(const std::vector<uint8_t>& bytes);

/// modelsDir/speaker-diarization-coreml with the four compiled models and plda-parameters.json
/// (psi of 128 ones unless given; `busySteps` for the segmentation and FBank models). Returns the
/// repository folder.
std::filesystem::path writeOfflineRepository(const std::filesystem::path& modelsDir,
                                             const std::vector<float>& psi = std::vector<float>(128, 1.0f),
                                             int busySteps = 0);

/// The models of writeOfflineRepository, written once per process and loaded from there.
const brenvo::OfflineDiarizerModels& sharedOfflineModels();

}  // namespace offlinetest
