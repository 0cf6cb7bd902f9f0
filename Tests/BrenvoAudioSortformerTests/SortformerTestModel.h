#pragma once
// A synthetic streaming Sortformer model for the diarizer tests and benchmark, in TorchScript with
// the real six inputs and three outputs, shaped for one configuration.
//   Each output frame's embedding is the mean log-mel of its 8 mel frames (128 values) followed by
//   384 zeros. Speaker probabilities of every cache, FIFO and chunk frame come from its embedding:
//   speech energy in the lower bands gates slot 0 and slot 1 by the spectral tilt (energy of mel
//   bins 1–6 against bins 9–12: strong for the low voice, weak for the high one); slot 2 follows
//   the 4–8 kHz band; slot 3 stays near 0.
//   A chunk holding a log-mel value above 25 (a 1 kHz tone of amplitude 1e5) makes the run fail.
#include <string>
#include <vector>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerConfig.h"
#include "TestSupport/ML/ModelBuilder.h"

namespace testsupport {

struct SortformerModelOptions {
    bool halfPrecisionEmbeddings = false;  // "chunk_pre_encoder_embs_out" described as float16
    std::string predictionsName = "speaker_preds";
    std::string embeddingsName = "chunk_pre_encoder_embs_out";
    /// Layers of 512 × 512 work over every frame the model sees, whose result does not change the
    /// outputs: a stand-in for the weight of a real encoder in benchmarks.
    int workLayers = 0;
};

TestModel sortformerModel(const brenvo::SortformerConfig& config, const SortformerModelOptions& options = {});

/// Samples that make the model fail: a 1 kHz tone of amplitude 1e5.
std::vector<float> poisonSamples(int count);

}  // namespace testsupport
