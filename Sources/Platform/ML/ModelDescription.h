#pragma once
// What a compiled model declares: its inputs, outputs and states, and free metadata. This is the
// JSON text of `coremldata.bin` in a `Name.mlmodelc` folder (and `Manifest.json`'s "description"
// in a package):
//   {"inputs":  [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, -1]}],
//    "outputs": [{"name": "logits", "type": "multiArray", "dataType": "float32", "shape": [1, -1, 8]}],
//    "states":  [{"name": "cache", "type": "multiArray", "dataType": "float16", "shape": [2, 512, 64]}],
//    "metadata": {"author": "kavel"}}
// "type" defaults to "multiArray" and "dataType" to "float32"; "outputs", "states" and "metadata"
// may be absent. Shape -1 means flexible; states must have fixed shapes. `forward` of the module takes
// the inputs in this order, then the states in this order.
// Thread-safety: a value; immutable once loaded.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ML/ArrayDataType.h"
#include "Platform/ML/FeatureValue.h"

namespace platform::ml {

struct FeatureDescription {
    std::string name{};
    FeatureType type = FeatureType::multiArray;
    ArrayDataType dataType = ArrayDataType::float32;  // for multi-arrays
    std::vector<int64_t> shape{};                     // -1 = flexible dimension; empty = any shape

    static FeatureDescription multiArray(std::string name, ArrayDataType dataType, std::vector<int64_t> shape) {
        return {std::move(name), FeatureType::multiArray, dataType, std::move(shape)};
    }
    static FeatureDescription scalar(std::string name, FeatureType type) {
        return {std::move(name), type, ArrayDataType::float32, {}};
    }
    bool operator==(const FeatureDescription&) const = default;
};

struct ModelDescription {
    std::vector<FeatureDescription> inputs{};
    std::vector<FeatureDescription> outputs{};
    std::vector<FeatureDescription> states{};
    std::map<std::string, std::string> metadata{};

    std::map<std::string, FeatureDescription> inputDescriptionsByName() const;
    std::map<std::string, FeatureDescription> outputDescriptionsByName() const;
    std::map<std::string, FeatureDescription> stateDescriptionsByName() const;
    /// Null when there is no such feature.
    const FeatureDescription* input(std::string_view name) const;
    const FeatureDescription* output(std::string_view name) const;
    const FeatureDescription* state(std::string_view name) const;

    /// The JSON text above (pretty-printed, keys in the order shown).
    std::string jsonText() const;
    /// Parses and validates JSON text. Throws ModelError(loadFailed) naming the fault
    /// ("not JSON", missing "inputs", a feature without a name, an unknown data type, a duplicate
    /// name, a flexible state shape...).
    static ModelDescription fromJSONText(std::string_view text);

    bool operator==(const ModelDescription&) const = default;
};

}  // namespace platform::ml
