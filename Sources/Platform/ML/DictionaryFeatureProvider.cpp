/*
 * Looks features up by name in a sorted map; a missing name gives nullopt or a null pointer.
 */
#include "Platform/ML/DictionaryFeatureProvider.h"

namespace platform::ml {

std::vector<std::string> DictionaryFeatureProvider::featureNames() const {
    std::vector<std::string> names;
    names.reserve(features_.size());
    for (const auto& [name, value] : features_) names.push_back(name);
    return names;
}

std::optional<FeatureValue> DictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = features_.find(name);
    if (it == features_.end()) return std::nullopt;
    return it->second;
}

void DictionaryFeatureProvider::setMultiArray(const std::string& name, const MultiArray& array) {
    auto it = features_.find(name);
    if (it != features_.end()) {
        // Null when the entry holds something other than an array; the whole value is then
        // replaced below.
        if (MultiArray* stored = it->second.multiArrayValue()) {
            *stored = array;
            return;
        }
    }
    features_[name] = FeatureValue(array);
}

const MultiArray* DictionaryFeatureProvider::multiArray(const std::string& name) const {
    auto it = features_.find(name);
    // The pointer leads into the stored entry, so it must not be used after the provider is gone.
    return it == features_.end() ? nullptr : it->second.multiArrayValue();
}

}  // namespace platform::ml
