/*
 * Holds the models, one decoder state per audio source and the optional vocabulary boosting, and
 * takes them through setup, priming and teardown. Priming clears a state, runs the decoder once on
 * it and stores the output back, so initialize has to come first. resetState and cleanup instead
 * leave the states unprimed and empty the shared array cache.
 */
#include "BrenvoAudio/ASR/AsrManager.h"

#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/MLArrayCache.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

AsrManager::AsrManager(ASRConfig config)
    : logger_("ASR"), config_(std::move(config)), audioConverter_(AudioConverter::defaultTargetFormat(), false) {
    // Done at once rather than in the background: both are quick, and nothing races the first call.
    sharedMLArrayCache().prewarm(
        {{{1, 240000}, ArrayDataType::float32}, {{1}, ArrayDataType::int32}, {{2, 1, 640}, ArrayDataType::float32}});
    progressEmitter_.ensureSession();
}

void AsrManager::initialize(const AsrModels& models) {
    // Validation runs before any member changes, so a bad setting throws and leaves the models
    // installed earlier in place.
    config_.validate();
    logger_.info("Initializing AsrManager with provided models");
    asrModels_ = models;
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    vocabulary_ = models.vocabulary;
    logger_.info("Token duration optimization model loaded successfully");
    logger_.info("AsrManager initialized successfully with provided models");
}

bool AsrManager::isAvailable() const {
    if (!encoderModel_ || !decoderModel_ || !jointModel_) return false;
    // The preprocessor is demanded only once initialize has stored a bundle; the other three
    // models are required outright.
    return !asrModels_ || preprocessorModel_.has_value();
}

ProgressStream AsrManager::transcriptionProgressStream() {
    return progressEmitter_.ensureSession();
}

const platform::ml::PredictionOptions& AsrManager::predictionOptions() {
    if (!predictionOptions_) predictionOptions_.emplace();  // an empty output-backings table
    return *predictionOptions_;
}

void AsrManager::initializeDecoderState(TdtDecoderState& decoderState) {
    // Checked before the reset, so a call without a decoder throws with the caller's state
    // unchanged.
    if (!decoderModel_) throw ASRError::notInitialized();
    decoderState.reset();
    // The input is built from the arrays just reset, so nothing of earlier audio reaches the
    // network.
    auto input = prepareDecoderInput(decoderState.hiddenState, decoderState.cellState);
    auto output = decoderModel_->prediction(input, predictionOptions());
    decoderState.update(output);
}

// An exception from the first priming leaves the system state untouched.
void AsrManager::resetDecoderState() {
    initializeDecoderState(microphoneDecoderState_);
    initializeDecoderState(systemDecoderState_);
}

void AsrManager::resetDecoderState(AudioSource source) {
    initializeDecoderState(stateFor(source));
}

void AsrManager::reprimeBothStates() {
    resetDecoderState();
}

void AsrManager::reprimeBothStatesQuietly() noexcept {
    // After a failed call: no context may leak into the next one, even if priming fails too.
    for (TdtDecoderState* state : {&microphoneDecoderState_, &systemDecoderState_}) {
        // The try sits inside the loop so that a failure on one state does not keep the other from
        // being primed.
        try {
            initializeDecoderState(*state);
        } catch (const std::exception& error) {
            // With no decoder installed, the call above throws before its own reset, so the old
            // context has to be cleared here.
            state->reset();
            logger_.debug(std::string("Decoder state reset without priming: ") + error.what());
        }
    }
}

// Needs no model, unlike resetDecoderState, so it also works before initialize.
void AsrManager::resetState() {
    microphoneDecoderState_ = TdtDecoderState();
    systemDecoderState_ = TdtDecoderState();
    sharedMLArrayCache().clear();
}

void AsrManager::cleanup() {
    preprocessorModel_.reset();
    encoderModel_.reset();
    decoderModel_.reset();
    jointModel_.reset();
    microphoneDecoderState_ = TdtDecoderState();
    systemDecoderState_ = TdtDecoderState();
    disableVocabularyBoosting();
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

void AsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                             std::optional<VocabularyRescorer::Config> config) {
    // Counted now because the vocabulary is moved into the rescorer below, while the count is
    // still needed for the log.
    const std::size_t termCount = vocabulary.terms.size();
    // A failure part-way leaves no boosting at all, never the previous rescorer beside the new terms.
    customVocabulary_.reset();
    ctcSpotter_.reset();
    vocabularyRescorer_.reset();
    vocabSizeConfig_.reset();
    try {
        customVocabulary_ = vocabulary;
        // Variant and vocabulary size must be read before ctcModels is moved into the spotter. The
        // size serves as the blank id, so 1024 entries give blank id 1024.
        const CtcModelVariant variant = ctcModels.variant;
        const int blankId = static_cast<int>(ctcModels.vocabulary.size());
        ctcSpotter_ = std::make_shared<CtcKeywordSpotter>(std::move(ctcModels), blankId);
        vocabSizeConfig_ = ContextBiasingConstants::rescorerConfig(termCount);
        vocabularyRescorer_ = VocabularyRescorer::create(ctcSpotter_, std::move(vocabulary),
                                                         config.value_or(VocabularyRescorer::Config{}),
                                                         CtcModels::defaultCacheDirectory(variant));
    } catch (...) {
        customVocabulary_.reset();
        ctcSpotter_.reset();
        vocabularyRescorer_.reset();
        vocabSizeConfig_.reset();
        throw;
    }
    // The flag is worked out for the log alone: 10 terms print false, 11 print true.
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) +
                 " terms (isLargeVocab: " + (termCount > 10 ? "true" : "false") + ")");
}

// Resetting an empty member does nothing, so this may be called when boosting was never
// configured, as cleanup may do.
void AsrManager::disableVocabularyBoosting() {
    customVocabulary_.reset();
    ctcSpotter_.reset();
    vocabularyRescorer_.reset();
    vocabSizeConfig_.reset();
    logger_.info("Vocabulary boosting disabled");
}

}  // namespace brenvo
