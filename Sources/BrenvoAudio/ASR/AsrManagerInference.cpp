// One model window: preprocessor, encoder, greedy decoding; text, timings and rescoring.
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/MLArrayCache.h"
#include "BrenvoAudio/ASR/TDT/TdtDecoderV3.h"
#include "Platform/Core/CancellationError.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

namespace {

// Works on its own copy of the names, so the caller's list keeps its order. Sorting makes the
// error text the same whatever order the provider lists its features in: {"b", "a"} gives "a, b",
// and an empty list gives an empty string.
std::string joinedSorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

// Gives the pooled audio array back on every way out of a window.
class PooledArrayReturn {
public:
    explicit PooledArrayReturn(MultiArray array) : array_(std::move(array)) {}
    ~PooledArrayReturn() { sharedMLArrayCache().returnArray(std::move(array_)); }
    // Copying is forbidden because each copy would hand the same array to the cache again when
    // destroyed.
    PooledArrayReturn(const PooledArrayReturn&) = delete;
    PooledArrayReturn& operator=(const PooledArrayReturn&) = delete;

private:
    MultiArray array_;
};

}  // namespace

DictionaryFeatureProvider AsrManager::createFeatureProvider(
    const std::vector<std::pair<std::string, MultiArray>>& features) const {
    DictionaryFeatureProvider provider;
    for (const auto& [name, array] : features) provider.set(name, FeatureValue(array));
    return provider;
}

// Builds the two preprocessor inputs: a 1 x n audio array taken from the shared pool and a
// one-element length. On success the pooled array leaves inside the returned provider, and the
// caller has to give it back, which executeMLInferenceWithTimings does through PooledArrayReturn.
DictionaryFeatureProvider AsrManager::preparePreprocessorInput(const std::vector<float>& samples,
                                                               std::optional<int> actualLength) {
    const auto n = static_cast<std::int64_t>(samples.size());
    MultiArray audio = sharedMLArrayCache().getArray({1, n}, ArrayDataType::float32);
    try {
        // All n elements are overwritten, so whatever the array held before does not matter. The
        // guard skips the copy for an empty vector, whose data pointer may be null.
        if (n > 0) std::memcpy(audio.data<float>(), samples.data(), samples.size() * sizeof(float));
        MultiArray length({1}, ArrayDataType::int32);
        // The length can be smaller than n: callers pad the samples to a full window and pass in
        // actualLength how many of them count. Without it the whole array counts as audio.
        length.data<std::int32_t>()[0] = actualLength.value_or(static_cast<int>(n));
        return createFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
    } catch (...) {
        // Up to this point the caller has received nothing it could give back, so the array must
        // be returned here before the error travels on.
        sharedMLArrayCache().returnArray(audio);
        throw;
    }
}

// Collects what the encoder declares as inputs, by name. The preprocessor's output comes first and
// the original input fills the gaps: an encoder that declares audio_length gets the preprocessor's
// own value if there is one, otherwise the length built in preparePreprocessorInput. A name found
// in neither is an error.
DictionaryFeatureProvider AsrManager::prepareEncoderInput(const platform::ml::Model& encoder,
                                                          const DictionaryFeatureProvider& preprocessorOutput,
                                                          const DictionaryFeatureProvider& originalInput) const {
    const auto& declared = encoder.modelDescription().inputs;
    const bool complete = std::all_of(declared.begin(), declared.end(), [&](const auto& input) {
        return preprocessorOutput.featureValue(input.name).has_value();
    });
    // When the preprocessor covers every declared name its output is passed on whole, including
    // features the encoder did not declare. The table built below holds declared names only.
    if (complete) return preprocessorOutput;
    DictionaryFeatureProvider table;
    for (const auto& input : declared) {
        if (auto value = preprocessorOutput.featureValue(input.name)) {
            table.set(input.name, *value);
        } else if (auto fallback = originalInput.featureValue(input.name)) {
            table.set(input.name, *fallback);
        } else {
            throw ASRError::processingFailed("Missing required encoder input: " + input.name +
                                             ". Available inputs: " + joinedSorted(preprocessorOutput.featureNames()) +
                                             ", fallback inputs: " + joinedSorted(originalInput.featureNames()));
        }
    }
    return table;
}

DictionaryFeatureProvider AsrManager::prepareDecoderInput(const MultiArray& hiddenState,
                                                          const MultiArray& cellState) const {
    MultiArray targets({1, 1}, ArrayDataType::int32);
    MultiArray targetLength({1}, ArrayDataType::int32);
    targetLength.data<std::int32_t>()[0] = 1;
    return createFeatureProvider(
        {{"targets", targets}, {"target_length", targetLength}, {"h_in", hiddenState}, {"c_in", cellState}});
}

// Runs one window through the models in a fixed order: preprocessor, encoder, then the decoder
// with the joint model. The decoder works directly on decoderState, so after an exception the
// state may be half advanced; callers either prime it again or pass a copy.
AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(const std::vector<float>& paddedSamples,
                                                                      std::optional<int> originalLength,
                                                                      std::optional<int> actualAudioFrames,
                                                                      TdtDecoderState& decoderState,
                                                                      int contextFrameAdjustment, bool isLastChunk,
                                                                      int globalFrameOffset, std::stop_token stop) {
    DictionaryFeatureProvider preprocessorInput = preparePreprocessorInput(paddedSamples, originalLength);
    // The pointer can be dereferenced unchecked because preparePreprocessorInput has just set this
    // name. The guard stands before the model check and the first cancellation point so that an
    // exception from either still returns the array.
    PooledArrayReturn giveBack(*preprocessorInput.multiArray("audio_signal"));

    if (!preprocessorModel_ || !encoderModel_) throw ASRError::notInitialized();
    platform::throwIfCancelled(stop);
    DictionaryFeatureProvider preprocessorOutput =
        preprocessorModel_->prediction(preprocessorInput, predictionOptions());
    DictionaryFeatureProvider encoderInput = prepareEncoderInput(*encoderModel_, preprocessorOutput, preprocessorInput);
    // Cancellation is polled before each of the two predictions; during decoding the stop token
    // goes to the decoder itself.
    platform::throwIfCancelled(stop);
    DictionaryFeatureProvider encoderOutput = encoderModel_->prediction(encoderInput, predictionOptions());

    // Both pointers are obtained from encoderOutput, so that provider has to stay in scope until
    // decoding has finished.
    const MultiArray* encoded = encoderOutput.multiArray("encoder");
    if (!encoded) throw ASRError::processingFailed("Invalid encoder output");
    const MultiArray* encodedLength = encoderOutput.multiArray("encoder_length");
    if (!encodedLength) throw ASRError::processingFailed("Invalid encoder output length");
    const int encoderSequenceLength = static_cast<int>(encodedLength->value(0));

    const int validSamples = originalLength.value_or(static_cast<int>(paddedSamples.size()));
    // Frames given by the caller win. Otherwise the valid samples are divided by 1280 and rounded
    // up, so a partial frame counts as one: 16000 / 1280 = 12.5 gives 13. The division is done in
    // double because integer division would drop the half before ceil sees it.
    const int frames =
        actualAudioFrames.value_or(static_cast<int>(std::ceil(static_cast<double>(validSamples) / 1280.0)));

    if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();
    // The blank id is changed on a copy, so config_ keeps its configured value. Versions other
    // than v2 decode with the id from the configuration.
    ASRConfig decoderConfig = config_;
    if (asrModels_->version == AsrModelVersion::v2) decoderConfig.tdtConfig.blankId = 1024;
    TdtDecoderV3 decoder(std::move(decoderConfig));
    TdtHypothesis hypothesis =
        decoder.decodeWithTimings(*encoded, encoderSequenceLength, frames, *decoderModel_, *jointModel_, decoderState,
                                  contextFrameAdjustment, isLastChunk, globalFrameOffset, stop);
    // The encoder length travels with the hypothesis because transcribeStreamingChunk passes it on
    // to its caller.
    return {std::move(hypothesis), encoderSequenceLength};
}

std::pair<std::string, std::vector<TokenTiming>> AsrManager::convertTokensWithExistingTimings(
    const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings) const {
    return tokens::convertTokensWithExistingTimings(vocabulary_, tokenIds, timings);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& tokenIds,
                                                        const std::vector<int>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int>& tokenDurations) const {
    return tokens::createTokenTimings(vocabulary_, tokenIds, timestamps, confidences, tokenDurations);
}

// Yields the remaining tokens and the number removed. Callers that keep arrays parallel to the
// tokens need that number to shorten them as well.
std::pair<std::vector<int>, int> AsrManager::removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                                          const std::vector<int>& current,
                                                                          int maxOverlap) const {
    return tokens::removeDuplicateTokenSequence(previous, current, maxOverlap, config_.tdtConfig.boundarySearchFrames,
                                                logger_);
}

// Rescoring is an optional refinement: a missing component, absent token timings, empty log probs
// or a standard exception all return the finished transcription unchanged.
ASRResult AsrManager::applyVocabularyRescoring(const ASRResult& result, const std::vector<float>& audioSamples) {
    if (!ctcSpotter_ || !vocabularyRescorer_ || !customVocabulary_ || !result.tokenTimings ||
        result.tokenTimings->empty()) {
        return result;
    }
    try {
        SpotKeywordsResult spotted =
            ctcSpotter_->spotKeywordsWithLogProbs(audioSamples, *customVocabulary_, std::nullopt);
        if (spotted.logProbs.empty()) {
            logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
            return result;
        }
        // The stricter of two thresholds applies, with 0.5 standing in when there is no size
        // configuration. A vocabulary value of 0.4 is then raised to 0.5, while 0.6 stays 0.6.
        const float minSimilarity =
            std::max(customVocabulary_->minSimilarity, vocabSizeConfig_ ? vocabSizeConfig_->minSimilarity : 0.5f);
        const float cbw = vocabSizeConfig_ ? vocabSizeConfig_->cbw : 3.0f;
        const double margin = 0.5;
        // Both variants take the same arguments, so a change to the weights or thresholds above
        // affects either path.
        VocabularyRescorer::RescoreOutput output = vocabularyRescorer_->useBKTree
                                                       ? vocabularyRescorer_->rescoreWithConstrainedCTCWordCentric(
                                                             result.text, *result.tokenTimings, spotted.logProbs,
                                                             spotted.frameDuration, cbw, margin, minSimilarity)
                                                       : vocabularyRescorer_->rescoreWithConstrainedCTCTermCentric(
                                                             result.text, *result.tokenTimings, spotted.logProbs,
                                                             spotted.frameDuration, cbw, margin, minSimilarity);
        if (!output.wasModified) return result;
        // Detected holds each proposed word, applied only those whose replacement was chosen, so
        // applied is a subset. Two proposals with one accepted give two detected words and one
        // applied; entries without a word enter neither list.
        std::vector<std::string> detected, applied;
        for (const auto& replacement : output.replacements) {
            if (!replacement.replacementWord) continue;
            detected.push_back(*replacement.replacementWord);
            if (replacement.shouldReplace) applied.push_back(*replacement.replacementWord);
        }
        logger_.info("Vocabulary rescoring applied " + std::to_string(applied.size()) + " replacement(s)");
        // Empty lists are passed as nullopt, so a present list has at least one word.
        return result.withRescoring(output.text, detected.empty() ? std::nullopt : std::optional(std::move(detected)),
                                    applied.empty() ? std::nullopt : std::optional(std::move(applied)));
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return result;
    }
}

}  // namespace brenvo
