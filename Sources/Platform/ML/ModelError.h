#pragma once
// The one error type of the model runtime. `what()` names the file, feature or shape at fault:
//   "Model load failed: missing coremldata.bin in /m/Enc.mlmodelc"
//   "Prediction failed: missing input feature 'audio'"
// Thread-safety: immutable after construction.
#include <string>

#include "Platform/Core/LocalizedError.h"

namespace platform::ml {

class ModelError : public platform::LocalizedError {
public:
    enum class Case {
        loadFailed,         // model folder, description or module unusable
        compilationFailed,  // a package could not be compiled
        invalidInput,       // missing feature, wrong type, or a shape that contradicts the description
        predictionFailed,   // the module raised an error, or an output could not be delivered
        invalidArray,       // a MultiArray operation with a bad shape, stride, index or type
    };

    ModelError(Case errorCase, const std::string& description) : LocalizedError(description), case_(errorCase) {}
    Case errorCase() const { return case_; }

private:
    Case case_;
};

}  // namespace platform::ml
