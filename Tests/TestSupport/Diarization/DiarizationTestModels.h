#pragma once
// Synthetic models for the detector and diarizer tests, written in TorchScript with the real
// feature names and shapes so every path runs through the model runtime.
//   energyVadModel(): speech probability 1 − exp(−60·rms) of the chunk; the new hidden state is
//     0.5·hidden + rms and the new cell state counts chunks (cell + 1).
//   echoVadModel(): the probability is the chunk's last sample (so a constant chunk of value p
//     scores p); the output names can be changed or left out to test the output lookup.
//   segmentationModel(): per 991-sample frame (270-sample step, 589 frames) energy and an
//     autocorrelation pitch (50–400 Hz), smoothed over ~0.5 s: silence → class 0, a low voice → class 1
//     (local speaker 0), a high voice → class 2 (local speaker 1).
//   embeddingModel(): the mask-weighted mean pitch of the voiced frames, spread over 256 values
//     as a Gaussian bump (width 45 Hz) over 60–400 Hz; all zeros when the mask covers no voice.
#include <string>

#include "TestSupport/ML/ModelBuilder.h"

namespace testsupport {

TestModel energyVadModel();
TestModel echoVadModel(const std::string& probabilityName = "vad_output", bool withCellState = true);
TestModel segmentationModel();
TestModel embeddingModel();

/// The pitch (Hz) that separates the low voice from the high one in segmentationModel().
inline constexpr double pitchSplitHz = 170.0;

}  // namespace testsupport
