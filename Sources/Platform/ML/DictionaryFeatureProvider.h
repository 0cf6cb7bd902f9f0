#pragma once
// A feature provider over a name -> value map; also what every prediction returns.
//   DictionaryFeatureProvider in({{"audio", FeatureValue(audio)}, {"length", FeatureValue(int64_t{n})}});
//   auto out = model.prediction(in);  const MultiArray* y = out.multiArray("logits");
// Thread-safety: concurrent reads are safe; `set` is not.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ML/FeatureProvider.h"

namespace platform::ml {

class DictionaryFeatureProvider : public FeatureProvider {
public:
    DictionaryFeatureProvider() = default;
    explicit DictionaryFeatureProvider(std::map<std::string, FeatureValue> features) : features_(std::move(features)) {}

    /// Names in sorted order.
    std::vector<std::string> featureNames() const override;
    std::optional<FeatureValue> featureValue(const std::string& name) const override;

    /// The multi-array under `name`, or null when absent or not an array (no copy).
    const MultiArray* multiArray(const std::string& name) const;
    void set(const std::string& name, FeatureValue value) { features_[name] = std::move(value); }
    /// set(name, FeatureValue(array)), but an array already under `name` is copy-assigned in
    /// place: no new entry or shape copy, for inputs refilled call after call.
    void setMultiArray(const std::string& name, const MultiArray& array);
    const std::map<std::string, FeatureValue>& dictionary() const { return features_; }

private:
    std::map<std::string, FeatureValue> features_;
};

}  // namespace platform::ml
