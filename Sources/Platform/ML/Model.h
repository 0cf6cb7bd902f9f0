#pragma once
// A loaded compiled model (`Name.mlmodelc`: coremldata.bin + model.pt, see ModelDescription.h),
// run by libtorch on the CPU. Mirrors the platform's compiled-model type.
//
//   using namespace platform::ml;
//   Model m = Model::load(dir / "Encoder.mlmodelc", {.computeUnits = ComputeUnits::cpuAndNeuralEngine});
//   MultiArray audio({1, 16000}, ArrayDataType::float32);
//   DictionaryFeatureProvider in({{"audio", FeatureValue(audio)}});
//   DictionaryFeatureProvider out = m.prediction(in);
//   const MultiArray* enc = out.multiArray("encoder");          // new aligned contiguous array
//   PredictionOptions o; o.outputBackings["encoder"] = myArray;  // or: written into your array
//   m.prediction(in, o);
//   std::filesystem::path compiled = Model::compileModel(dir / "Decoder.mlpackage");  // temp folder
//
// Inputs cross into torch without a copy (strides kept); an input whose data type differs from the
// description is converted. Outputs come back in the description's data type (int64/bool tensors
// become int32 when not described). Runs under inference mode. Copies of a Model share the module.
// Thread-safety: `prediction` may be called from several threads at once on one Model
// (each with its own State for stateful models).
#include <filesystem>
#include <memory>

#include "Platform/ML/DictionaryFeatureProvider.h"
#include "Platform/ML/FeatureProvider.h"
#include "Platform/ML/ModelConfiguration.h"
#include "Platform/ML/ModelDescription.h"
#include "Platform/ML/ModelError.h"
#include "Platform/ML/PredictionOptions.h"
#include "Platform/ML/State.h"

namespace platform::ml {

class Model {
public:
    /// Loads `Name.mlmodelc`. Throws ModelError(loadFailed): missing folder, missing coremldata.bin,
    /// missing model.pt, bad description JSON, or a module libtorch cannot load (message names the path).
    static Model load(const std::filesystem::path& compiledModelPath, const ModelConfiguration& configuration = {});

    /// Validates `Name.mlpackage` and writes `Name.mlmodelc` into a new private temporary folder (0700);
    /// returns its path. The caller moves or copies it and deletes it. Throws ModelError(compilationFailed).
    /// Package layout: `Manifest.json` = {"format": "kavel-mlpackage", "version": 1, "module": "Data/model.pt",
    /// "description": {...ModelDescription JSON...}}, and the module at "module" (a path inside the package).
    static std::filesystem::path compileModel(const std::filesystem::path& packagePath);

    const ModelDescription& modelDescription() const;
    const ModelConfiguration& configuration() const;
    const std::filesystem::path& path() const;

    /// Runs `forward`. Throws ModelError(invalidInput) for a missing input (naming it), a wrong feature
    /// type, or a fixed dimension that differs; ModelError(predictionFailed) for module errors, a missing
    /// declared output, or a backing of the wrong shape. A stateful model needs the overload with a State.
    DictionaryFeatureProvider prediction(const FeatureProvider& input, const PredictionOptions& options = {}) const;
    DictionaryFeatureProvider prediction(const FeatureProvider& input, State& state,
                                         const PredictionOptions& options = {}) const;

    /// A fresh zero-filled state for this model (no states declared -> an empty State).
    State makeState() const;

private:
    struct Impl;
    explicit Model(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    DictionaryFeatureProvider run(const FeatureProvider& input, State* state, const PredictionOptions& options) const;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::ml
