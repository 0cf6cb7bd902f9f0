#pragma once
// Options of one prediction. `outputBackings`: output name -> caller array; the result of that
// output is written into the array (converted to its data type, honouring its strides) and the
// returned provider holds that same array. The backing must have the output's shape.
// Thread-safety: a value (the arrays it names are shared handles).
#include <map>
#include <string>

#include "Platform/ML/MultiArray.h"

namespace platform::ml {

struct PredictionOptions {
    std::map<std::string, MultiArray> outputBackings{};
};

}  // namespace platform::ml
