#pragma once
// The loaded CTC keyword models as the recogniser's boosting hook sees them: their token
// vocabulary (its size is the CTC blank index) and their variant (which names the model folder).
// Thread-safety: plain value.
#include <filesystem>
#include <string>
#include <unordered_map>

namespace brenvo {

enum class CtcModelVariant { ctc110m, ctc06b };

struct CtcModels {
    std::unordered_map<int, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    /// <Application Support>/BrenvoAudio/Models/<folder of the variant's repository>; not created.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
};

}  // namespace brenvo
