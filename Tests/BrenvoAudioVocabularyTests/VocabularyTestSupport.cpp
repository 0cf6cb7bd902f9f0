/*
 * Builds the fixtures of the vocabulary tests: word timings, log-softmax rows, and tokenizers and
 * models loaded from synthetic repositories in temporary folders. Rows start as sparse logits that
 * peak and sequence fill and rows() expands. The tokenizer and the Parakeet models are function
 * statics shared by the whole process, while a CtcHome belongs to the test that makes it and
 * changes HOME as long as it lives.
 */
#include "VocabularyTestSupport.h"

#include "BrenvoAudio/ASR/CustomVocabulary/CtcKeywordSpotter.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/Vocabulary/CtcTestModels.h"

namespace brenvo::vocabularytests {

std::vector<TokenTiming> wordTimings(const std::vector<Word>& words) {
    std::vector<TokenTiming> timings;
    // The leading space marks the start of a word, so a word stays one token however long it is.
    for (const Word& word : words) timings.emplace_back(" " + word.text, 0, word.start, word.end, 1.0f);
    return timings;
}

LogProbRows::LogProbRows(int64_t frames) : logits_(static_cast<std::size_t>(frames)) {}

LogProbRows& LogProbRows::peak(int64_t frame, int64_t id) {
    // A frame outside the range, a negative one included, makes at() throw. The id is not checked
    // here and must be below the class count, since rows() uses it as an index.
    logits_.at(static_cast<std::size_t>(frame))[id] = 20.0f;
    return *this;
}

LogProbRows& LogProbRows::sequence(int64_t firstFrame, const std::vector<int64_t>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) peak(firstFrame + static_cast<int64_t>(i), ids[i]);
    return *this;
}

std::vector<std::vector<float>> LogProbRows::rows() const {
    std::vector<std::vector<float>> rows;
    for (const auto& frame : logits_) {
        std::vector<float> logits(static_cast<std::size_t>(testsupport::ctcClassCount()), 0.0f);
        // The blank gets its 20 only in a frame without peaks; beside a peak it stays at 0 like
        // the other classes, so it cannot tie with the token.
        if (frame.empty()) logits[static_cast<std::size_t>(testsupport::ctcBlankId())] = 20.0f;
        for (const auto& [id, value] : frame) logits[static_cast<std::size_t>(id)] = value;
        rows.push_back(CtcKeywordSpotter::logSoftmax(logits, 1.0f));
    }
    return rows;
}

std::shared_ptr<const CtcTokenizer> fixtureTokenizer() {
    static const std::shared_ptr<const CtcTokenizer> tokenizer = [] {
        // Static as well, and finished before the tokenizer is, so the folder is destroyed after
        // it at exit.
        static testsupport::TemporaryDirectory folder;
        testsupport::writeFile(folder.path() / "tokenizer.json", testsupport::ctcTokenizerJSON());
        testsupport::writeFile(folder.path() / "tokenizer_config.json", "{}");
        return CtcTokenizer::load(folder.path());
    }();
    return tokenizer;
}

}  // namespace brenvo::vocabularytests

namespace brenvo::vocabularytests {

CtcHome::CtcHome(const testsupport::CtcModelOptions& options) {
    // HOME must be set before modelFolder() is asked, or the repository would be written under the
    // real home.
    environment_.set("HOME", home_.path().string());
    environment_.set("REGISTRY_URL", "http://127.0.0.1:9");  // nothing may reach a network
    testsupport::writeCtcRepository(modelFolder(), options);
}

CtcModels CtcHome::load() const {
    return CtcModels::load(modelFolder(), CtcModelVariant::ctc110m);
}

}  // namespace brenvo::vocabularytests

namespace brenvo::vocabularytests {

const AsrModels& parakeetModels() {
    static testsupport::TemporaryDirectory root;
    static const AsrModels models = [] {
        testsupport::ScopedEnvironment environment;
        environment.set("REGISTRY_URL", "http://127.0.0.1:9");
        const auto folder = root.path() / std::string(repository(AsrModelVersion::v3).folderName());
        testsupport::writeParakeetRepository(folder);
        return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
    }();
    return models;
}

CustomVocabularyContext vocabularyOf(const std::vector<std::string>& texts) {
    CustomVocabularyContext context;
    for (const auto& text : texts)
        context.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, testsupport::ctcIds(text));
    return context;
}

CustomVocabularyContext vocabularyOfTerms(std::vector<CustomVocabularyTerm> terms) {
    CustomVocabularyContext context;
    context.terms = std::move(terms);
    return context;
}

}  // namespace brenvo::vocabularytests
