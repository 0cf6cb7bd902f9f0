/*
 * Loads and keeps what synthesis and cloning need: the models, the constants, the codec's starting
 * state, and voices and prompt caches that fill on demand. One mutex guards these and stays held
 * through downloads and loads, so a second caller waits and then finds the work done. The model
 * and constants accessors throw until the matching load has succeeded. modelsLoad_ counts the
 * loads and ties a prompt cache to the models that made it. Separately, a thread-local pointer
 * tells the synthesiser which store to use, and ModelStoreScope sets and restores it.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Platform/Core/NumberFormat.h"

#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsResourceDownloader.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsVoiceCloner.h"

#include <chrono>
#include <cstdio>

namespace brenvo {

namespace {

namespace fs = std::filesystem;

const AppLogger& pocketTtsModelStoreLogger() {
    static const AppLogger instance("com.brenvoaudio.tts", "PocketTtsModelStore");
    return instance;
}

std::string secondsSince(std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return platform::formatFixed(seconds, 2) + "s";
}

// Shared by the synthesis models and the cloning encoder, so a change here affects both.
platform::ml::ModelConfiguration configuration() {
    platform::ml::ModelConfiguration result;
    result.computeUnits = platform::ml::ComputeUnits::cpuAndGPU;
    return result;
}

// Each thread has its own binding: a store bound on one thread is not seen on another, which needs
// its own ModelStoreScope. The shared pointer keeps the store alive while it is bound.
thread_local std::shared_ptr<PocketTtsModelStore> boundStore;

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(std::optional<fs::path> directory) : directory_(std::move(directory)) {}

void PocketTtsModelStore::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    // Complete only when everything loaded: a constants failure must not leave a store that
    // reports itself ready.
    if (models_ && constantsBundle_ && mimiInitialState_) return;
    const fs::path repo = PocketTtsResourceDownloader::ensureModels(directory_);
    // Set before the models load, so the folder stays known to voiceData() and
    // isMimiEncoderAvailable() even if a load below throws.
    repoDirectory_ = repo;
    pocketTtsModelStoreLogger().info("Loading PocketTTS CoreML models...");
    const platform::ml::ModelConfiguration config = configuration();
    const auto start = std::chrono::steady_clock::now();
    auto load = [&](const char* name) {
        platform::ml::Model model = platform::ml::Model::load(repo / name, config);
        pocketTtsModelStoreLogger().info(std::string("Loaded ") + name);
        return model;
    };
    // Models, constants and codec state go into locals first and reach the members only after the
    // last file has been read. A throw on the way leaves those members as they were, and the next
    // call tries again.
    platform::ml::Model condStep = load("cond_step.mlmodelc");
    platform::ml::Model flowlmStep = load("flowlm_step.mlmodelc");
    platform::ml::Model flowDecoder = load("flow_decoder.mlmodelc");
    platform::ml::Model mimiDecoder = load("mimi_decoder_v2.mlmodelc");
    pocketTtsModelStoreLogger().info("All PocketTTS models loaded in " + secondsSince(start));
    auto bundle = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(repo));
    PocketTtsSynthesizer::MimiState mimiState = PocketTtsSynthesizer::loadMimiInitialState(repo);
    models_ =
        SynthesisModels{std::move(condStep), std::move(flowlmStep), std::move(flowDecoder), std::move(mimiDecoder)};
    // Prompt caches were made by the models just replaced.
    ++modelsLoad_;
    // voiceCache_ is kept, because voice data comes from the repository and does not depend on the
    // loaded models.
    voicePrompts_.clear();
    constantsBundle_ = std::move(bundle);
    mimiInitialState_ = std::move(mimiState);
    pocketTtsModelStoreLogger().info("PocketTTS constants loaded");
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    std::lock_guard lock(mutex_);
    if (mimiEncoderModel_) return;
    const fs::path encoder = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
    // Cloning may be the store's first use, in which case the folder holding the encoder becomes
    // the repository. A folder already set is left alone.
    if (!repoDirectory_) repoDirectory_ = encoder.parent_path();
    pocketTtsModelStoreLogger().info("Loading Mimi encoder for voice cloning...");
    const auto start = std::chrono::steady_clock::now();
    mimiEncoderModel_ = platform::ml::Model::load(encoder, configuration());
    pocketTtsModelStoreLogger().info("Mimi encoder loaded in " + secondsSince(start));
}

// The lock is held while the voice is fetched, so two requests for one voice fetch it once, though
// other callers wait meanwhile. A failure throws before anything is cached, so the next request
// tries again.
PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& voice) {
    std::lock_guard lock(mutex_);
    if (auto cached = voiceCache_.find(voice); cached != voiceCache_.end()) return cached->second;
    if (!repoDirectory_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    PocketTtsVoiceData data = PocketTtsResourceDownloader::ensureVoice(voice, *repoDirectory_);
    voiceCache_[voice] = data;
    return data;
}

// The cache, null when none is kept, and the load count are read under one lock, so they belong
// together. keepVoicePrompt() expects that count back.
PocketTtsModelStore::VoicePrompt PocketTtsModelStore::voicePrompt(const std::string& voice) const {
    std::lock_guard lock(mutex_);
    const auto kept = voicePrompts_.find(voice);
    return {kept == voicePrompts_.end() ? nullptr : kept->second, modelsLoad_};
}

uint64_t PocketTtsModelStore::modelsLoad() const {
    std::lock_guard lock(mutex_);
    return modelsLoad_;
}

void PocketTtsModelStore::keepVoicePrompt(const std::string& voice, uint64_t modelsLoad,
                                          std::shared_ptr<const PocketTtsSynthesizer::KVCacheState> cache) {
    std::lock_guard lock(mutex_);
    // A cache made at load 1 is dropped once the count is 2, as it belongs to other models. A name
    // that voiceData() has not resolved is not kept either.
    if (!cache || modelsLoad != modelsLoad_ || !voiceCache_.contains(voice)) return;
    // Two syntheses that began together both prefill; either cache is the same, the first stays.
    voicePrompts_.try_emplace(voice, std::move(cache));
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) return false;
    std::error_code error;
    // symlink_status does not follow links, so a link counts as present even if its target is
    // gone. With the error code, a failed lookup gives false and does not throw.
    return fs::exists(fs::symlink_status(*repoDirectory_ / "mimi_encoder.mlmodelc", error));
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) const {
    // mimiEncoder() releases the lock before it returns, so the cloning itself does not hold up
    // other users of the store.
    return PocketTtsVoiceCloner::cloneVoice(audioFile, mimiEncoder());
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) const {
    return PocketTtsVoiceCloner::cloneVoice(samples, mimiEncoder());
}

// Returned by value, as in the accessors below, so the caller does not hold a reference into a
// member that the lock no longer guards.
platform::ml::Model PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    if (!models_) throw PocketTTSError::modelNotFound("PocketTTS cond_step model not loaded");
    return models_->condStep;
}

platform::ml::Model PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    if (!models_) throw PocketTTSError::modelNotFound("PocketTTS flowlm_step model not loaded");
    return models_->flowlmStep;
}

platform::ml::Model PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    if (!models_) throw PocketTTSError::modelNotFound("PocketTTS flow_decoder model not loaded");
    return models_->flowDecoder;
}

platform::ml::Model PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    if (!models_) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder model not loaded");
    return models_->mimiDecoder;
}

platform::ml::Model PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    if (!mimiEncoderModel_) {
        throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    }
    return *mimiEncoderModel_;
}

// The bundle is const and shared: callers read one copy without the lock, and it lives as long as
// one of them holds it.
std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    if (!constantsBundle_) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    return constantsBundle_;
}

PocketTtsSynthesizer::MimiState PocketTtsModelStore::mimiInitialState() const {
    std::lock_guard lock(mutex_);
    if (!mimiInitialState_) throw PocketTTSError::modelNotFound("PocketTTS codec state not loaded");
    // A synthesis replaces its state's arrays frame by frame; the kept ones are never handed out.
    PocketTtsSynthesizer::MimiState state;
    // Only the tensors are cloned. `inputs` starts empty and is filled by appendMimiFrame() on the
    // first frame.
    for (const auto& [name, array] : mimiInitialState_->tensors) state.tensors.emplace(name, array.clone());
    return state;
}

fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    return *repoDirectory_;
}

namespace PocketTtsSynthesizer {

// The old binding moves into previous_ before the body sets the new one, so scopes nest: with A
// bound, a scope for B makes B current and its end brings A back.
ModelStoreScope::ModelStoreScope(std::shared_ptr<PocketTtsModelStore> store) : previous_(std::move(boundStore)) {
    boundStore = std::move(store);
}

// Restoring is right only when scopes end in reverse order, on the thread that made them.
ModelStoreScope::~ModelStoreScope() {
    boundStore = std::move(previous_);
}

// Null when no store is bound on this thread; requireModelStore() throws in that case.
std::shared_ptr<PocketTtsModelStore> ModelStoreScope::current() {
    return boundStore;
}

std::shared_ptr<PocketTtsModelStore> requireModelStore() {
    if (!boundStore) throw PocketTTSError::processingFailed(modelStoreContextMessage);
    return boundStore;
}

}  // namespace PocketTtsSynthesizer

}  // namespace brenvo
