#pragma once
// Internal to the model runtime (and the test-model authoring helper): how our arrays cross into
// torch. Includes torch headers, so only .cpp files of Platform/ML and Tests/TestSupport/ML use it.
// Thread-safety: pure functions; a tensor over an array borrows its storage.
#include "Platform/ML/ArrayDataType.h"
#include "Platform/ML/MultiArray.h"

#include <torch/script.h>

namespace platform::ml::detail {

inline c10::ScalarType scalarType(ArrayDataType type) {
    switch (type) {
        case ArrayDataType::float16:
            return c10::kHalf;
        case ArrayDataType::float32:
            return c10::kFloat;
        case ArrayDataType::float64:
            return c10::kDouble;
        case ArrayDataType::int8:
            return c10::kChar;
        case ArrayDataType::int32:
            return c10::kInt;
    }
    return c10::kFloat;
}

inline ArrayDataType arrayType(c10::ScalarType type) {
    switch (type) {
        case c10::kHalf:
            return ArrayDataType::float16;
        case c10::kFloat:
            return ArrayDataType::float32;
        case c10::kDouble:
            return ArrayDataType::float64;
        case c10::kChar:
            return ArrayDataType::int8;
        default:
            return ArrayDataType::int32;  // int64, bool and the other integer types
    }
}

/// A tensor over the array's own storage, strides honoured: no copy.
inline at::Tensor tensorOver(const MultiArray& array) {
    const auto options = torch::TensorOptions().dtype(scalarType(array.dataType()));
    if (array.count() == 0) return torch::empty(array.shape(), options);
    return torch::from_blob(array.dataPointer(), array.shape(), array.strides(), options);
}

}  // namespace platform::ml::detail
