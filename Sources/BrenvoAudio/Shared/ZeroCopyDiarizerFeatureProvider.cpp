/*
 * Serves model inputs by name from a map, and builds such maps from another provider's output or
 * from paired waveforms and masks. The map's ordering gives featureNames its sorted result, and a
 * lookup of an unknown name gives an empty optional.
 */
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>

namespace brenvo {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;

std::vector<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
    std::vector<std::string> names;
    names.reserve(features_.size());
    for (const auto& [name, value] : features_) names.push_back(name);
    return names;
}

std::optional<FeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    const auto found = features_.find(name);
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::ml::FeatureProvider& provider, const std::string& outputName, const std::string& inputName,
    std::map<std::string, FeatureValue> additionalFeatures) {
    auto value = provider.featureValue(outputName);
    if (!value) return std::nullopt;
    // The chained output replaces an additional feature already stored under inputName. The map
    // was taken by value, so the caller's own copy is unaffected.
    additionalFeatures.insert_or_assign(inputName, std::move(*value));
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<MultiArray>& waveforms, const std::vector<MultiArray>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    // Pairs are matched by index and the surplus is ignored: 5 waveforms and 3 masks give 3
    // providers.
    const std::size_t n = std::min(waveforms.size(), masks.size());
    providers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        providers.emplace_back(std::map<std::string, FeatureValue>{{"waveform", FeatureValue(waveforms[i])},
                                                                   {"mask", FeatureValue(masks[i])}});
    }
    return providers;
}

}  // namespace brenvo
