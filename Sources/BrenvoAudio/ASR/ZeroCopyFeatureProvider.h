#pragma once
// A feature provider over a fixed table of feature values; `chain` hands one model's output to the
// next model's input under a new name without copying the array.
// Usage: auto next = ZeroCopyFeatureProvider::chain(encoderOutput, "encoder", "encoder_output");
// Thread-safety: immutable after construction; may be read from any thread.
#include "Platform/ML/FeatureProvider.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

class ZeroCopyFeatureProvider final : public platform::ml::FeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, platform::ml::FeatureValue> features)
        : features_(std::move(features)) {}

    std::vector<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    /// A provider whose only feature is `provider`'s `outputName` value, named `inputName`; nothing
    /// when the provider has no such feature.
    static std::optional<ZeroCopyFeatureProvider> chain(const platform::ml::FeatureProvider& provider,
                                                        const std::string& outputName, const std::string& inputName);

    const std::map<std::string, platform::ml::FeatureValue>& features() const { return features_; }

private:
    std::map<std::string, platform::ml::FeatureValue> features_;
};

}  // namespace brenvo
