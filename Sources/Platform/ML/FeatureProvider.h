#pragma once
// What a prediction reads its inputs from. Implement it to hand arrays over without copying, or use
// DictionaryFeatureProvider.
// Thread-safety: implementations should be safe for concurrent reads.
#include <optional>
#include <string>
#include <vector>

#include "Platform/ML/FeatureValue.h"

namespace platform::ml {

class FeatureProvider {
public:
    virtual ~FeatureProvider() = default;
    virtual std::vector<std::string> featureNames() const = 0;
    /// The value under `name`, or nullopt when absent.
    virtual std::optional<FeatureValue> featureValue(const std::string& name) const = 0;
};

}  // namespace platform::ml
