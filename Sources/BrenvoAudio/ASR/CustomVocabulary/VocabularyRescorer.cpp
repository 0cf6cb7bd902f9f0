#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"

#include "BrenvoAudio/ASR/AsrModelsError.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcModels.h"

namespace brenvo {

VocabularyRescorer::VocabularyRescorer(std::shared_ptr<CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
                                       Config config, std::filesystem::path tokenizerDirectory)
    : logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      config_(config),
      tokenizerDirectory_(std::move(tokenizerDirectory)) {}

std::shared_ptr<VocabularyRescorer> VocabularyRescorer::create(
    std::shared_ptr<CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary, Config config,
    const std::optional<std::filesystem::path>& ctcModelDirectory) {
    std::filesystem::path folder =
        ctcModelDirectory.value_or(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / "tokenizer.json", ec)) {
        throw AsrModelsError::modelNotFound("tokenizer.json", folder / "tokenizer.json");
    }
    return std::shared_ptr<VocabularyRescorer>(
        new VocabularyRescorer(std::move(spotter), std::move(vocabulary), config, std::move(folder)));
}

// The scoring passes arrive with the custom-vocabulary subsystem; until then the text stays as it is.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<TokenTiming>&, const std::vector<std::vector<float>>&, double,
    float, double, float) const {
    return {transcript, {}, false};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<TokenTiming>&, const std::vector<std::vector<float>>&, double,
    float, double, float) const {
    return {transcript, {}, false};
}

}  // namespace brenvo
