/*
 * Checks that a speech request may run, settles its voice, and hands the work to the synthesiser
 * with the manager's model store bound. The mutex covers only the initialised flag and the default
 * voice, and is released before loading, synthesis or cloning begins. Speech requests pass through
 * requireInitialized() and throw until initialize() has succeeded, while cloning skips that check
 * and relies on the store's separate encoder load. The file form builds on the WAV form, which
 * builds on synthesizeDetailed(); requests with cloned voice data go straight to the synthesiser.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsManager.h"

#include "BrenvoAudio/AssetDownloader.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsVoiceCloner.h"

namespace brenvo {

namespace {

const AppLogger& pocketTtsManagerLogger() {
    static const AppLogger instance("PocketTtsManager");
    return instance;
}

}  // namespace

// Nothing is fetched or loaded here: the store only keeps the directory until initialize() or a
// clone needs it.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, std::optional<std::filesystem::path> directory)
    : modelStore_(std::make_shared<PocketTtsModelStore>(std::move(directory))),
      defaultVoice_(std::move(defaultVoice)) {}

// Speaks for synthesis alone: the cloning encoder has its own load and may be ready while this is
// false.
bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

// Loading runs outside the manager's lock, so isAvailable() and setDefaultVoice() still answer
// during a long download. If the store throws, the flag is not touched.
void PocketTtsManager::initialize() {
    modelStore_->loadIfNeeded();  // the store serialises its own loading
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    pocketTtsManagerLogger().notice("PocketTtsManager initialized");
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Only lowers the flag. The store keeps its models, so a later initialize() finds them in place
// and returns without loading again.
void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

// The flag and the default voice are read under one lock and the name is returned as a copy, so a
// later setDefaultVoice() does not change a request already under way. An empty string counts as a
// given voice and is not replaced by the default.
std::string PocketTtsManager::requireInitialized(const std::optional<std::string>& voice) const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return voice.value_or(defaultVoice_);
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                           const std::optional<std::string>& voice,
                                                                           float temperature, bool deEss) {
    const std::string name = requireInitialized(voice);
    return PocketTtsSynthesizer::withModelStore(
        modelStore_, [&] { return PocketTtsSynthesizer::synthesize(text, name, temperature, std::nullopt, deEss); });
}

std::vector<uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                  float temperature, bool deEss) {
    return synthesizeDetailed(text, voice, temperature, deEss).audio;
}

std::vector<uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                  float temperature, bool deEss) {
    // Called for its throw alone; the returned name is dropped because voiceData takes its place.
    requireInitialized(std::nullopt);
    return PocketTtsSynthesizer::withModelStore(
               modelStore_,
               [&] { return PocketTtsSynthesizer::synthesize(text, voiceData, temperature, std::nullopt, deEss); })
        .audio;
}

PocketTtsSynthesizer::AudioFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                             const std::optional<std::string>& voice,
                                                                             float temperature) {
    // The check runs once, before the stream exists, so a cleanup() afterwards does not end a
    // stream already handed out.
    const std::string name = requireInitialized(voice);
    return PocketTtsSynthesizer::withModelStore(
        modelStore_, [&] { return PocketTtsSynthesizer::synthesizeStreaming(text, name, temperature, std::nullopt); });
}

PocketTtsSynthesizer::AudioFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                             const PocketTtsVoiceData& voiceData,
                                                                             float temperature) {
    requireInitialized(std::nullopt);
    return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, voiceData, temperature, std::nullopt);
    });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                                        const std::optional<std::string>& voice, float temperature, bool deEss) {
    const std::vector<uint8_t> wav = synthesize(text, voice, temperature, deEss);
    AssetDownloader::defaultDataWriter(wav, outputURL);
    // Logs the file name without its folders.
    pocketTtsManagerLogger().notice("Saved synthesized audio to: " + outputURL.filename().string());
}

bool PocketTtsManager::isVoiceCloningAvailable() const {
    return modelStore_->isMimiEncoderAvailable();
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& audioFile) {
    // Must come first: the store's cloneVoice() throws when the encoder is not loaded. Once it is
    // loaded, this returns at once.
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float>& samples) {
    modelStore_->loadMimiEncoderIfNeeded();
    // The span is a view of the caller's vector, which must stay unchanged until the call returns.
    return modelStore_->cloneVoice(std::span<const float>(samples));
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                      const std::filesystem::path& outputURL) {
    PocketTtsVoiceData voice = cloneVoice(audioFile);
    saveClonedVoice(voice, outputURL);
    return voice;
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url) {
    PocketTtsVoiceCloner::saveVoice(voice, url);
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path& url) {
    return PocketTtsVoiceCloner::loadVoice(url);
}

}  // namespace brenvo
