#pragma once
// A feature provider over a fixed map of feature values, so the diarizers hand their arrays to a
// model without copying (values share their arrays' storage).
//   brenvo::ZeroCopyDiarizerFeatureProvider in({{"waveform", FeatureValue(w)}, {"mask", FeatureValue(m)}});
// Thread-safety: immutable after construction.
#include "Platform/ML/FeatureProvider.h"
#include "Platform/ML/FeatureValue.h"
#include "Platform/ML/MultiArray.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

class ZeroCopyDiarizerFeatureProvider : public platform::ml::FeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, platform::ml::FeatureValue> features)
        : features_(std::move(features)) {}

    const std::map<std::string, platform::ml::FeatureValue>& features() const { return features_; }
    /// The names in sorted order, each once.
    std::vector<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    /// `additionalFeatures` plus `provider`'s output `outputName` under `inputName`; nothing when
    /// the provider has no such output.
    static std::optional<ZeroCopyDiarizerFeatureProvider> chain(
        const platform::ml::FeatureProvider& provider, const std::string& outputName, const std::string& inputName,
        std::map<std::string, platform::ml::FeatureValue> additionalFeatures);
    /// One provider with "waveform" and "mask" per pair, up to the shorter list.
    static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(
        const std::vector<platform::ml::MultiArray>& waveforms, const std::vector<platform::ml::MultiArray>& masks);

private:
    std::map<std::string, platform::ml::FeatureValue> features_;
};

}  // namespace brenvo
