// CustomVocabularyContext: the plain-text loader with CTC token ids attached.
#include "BrenvoAudio/ASR/CustomVocabulary/CtcModels.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcTokenizer.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyContext.h"

namespace brenvo {

// The models come first, so an unreadable or badly encoded vocabulary file is reported only after
// the download step. Ids are encoded from the sanitised term text; aliases are carried along as
// text and get no ids.
std::pair<CustomVocabularyContext, CtcModels> CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                                         CtcModelVariant ctcVariant) {
    const std::filesystem::path folder = CtcModels::download(std::nullopt, ctcVariant, false);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    const CustomVocabularyContext plain = loadFromSimpleFormat(path);
    const std::shared_ptr<const CtcTokenizer> tokenizer =
        CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    CustomVocabularyContext context;  // default thresholds, as the plain-text loader gives
    for (const CustomVocabularyTerm& term : plain.terms) {
        std::vector<int64_t> ids = tokenizer->encode(term.text);
        if (ids.empty()) continue;
        // Generic ids stay absent, so keywordTokens() on these terms returns the CTC ids set here.
        context.terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids));
    }
    // Named locals are not moved into a braced pair by themselves, hence the explicit moves.
    return {std::move(context), std::move(models)};
}

}  // namespace brenvo
