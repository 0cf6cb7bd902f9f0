/*
 * Serves a fixed map of named features as model input and can pass one model's output to another
 * under a new name. Lookups return the stored value, or nothing for an unknown name.
 */
#include "BrenvoAudio/ASR/ZeroCopyFeatureProvider.h"

namespace brenvo {

std::vector<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::vector<std::string> names;
    names.reserve(features_.size());
    for (const auto& [name, value] : features_) names.push_back(name);
    return names;
}

std::optional<platform::ml::FeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
    auto it = features_.find(name);
    if (it == features_.end()) return std::nullopt;
    return it->second;
}

// Builds a provider with the single entry inputName, so a model that needs further inputs cannot
// run on it alone. A missing output gives nullopt, which the caller must check.
std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::ml::FeatureProvider& provider,
                                                                      const std::string& outputName,
                                                                      const std::string& inputName) {
    auto value = provider.featureValue(outputName);
    if (!value) return std::nullopt;
    return ZeroCopyFeatureProvider({{inputName, *value}});
}

}  // namespace brenvo
