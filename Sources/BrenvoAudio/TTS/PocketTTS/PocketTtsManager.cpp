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

PocketTtsManager::PocketTtsManager(std::string defaultVoice, std::optional<std::filesystem::path> directory)
    : modelStore_(std::make_shared<PocketTtsModelStore>(std::move(directory))),
      defaultVoice_(std::move(defaultVoice)) {}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize() {
    std::lock_guard lock(mutex_);
    modelStore_->loadIfNeeded();
    isInitialized_ = true;
    pocketTtsManagerLogger().notice("PocketTtsManager initialized");
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

void PocketTtsManager::requireInitialized() const {
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                           const std::optional<std::string>& voice,
                                                                           float temperature, bool deEss) {
    std::lock_guard lock(mutex_);
    requireInitialized();
    const std::string name = voice.value_or(defaultVoice_);
    return PocketTtsSynthesizer::withModelStore(
        modelStore_, [&] { return PocketTtsSynthesizer::synthesize(text, name, temperature, std::nullopt, deEss); });
}

std::vector<uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                  float temperature, bool deEss) {
    return synthesizeDetailed(text, voice, temperature, deEss).audio;
}

std::vector<uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                  float temperature, bool deEss) {
    std::lock_guard lock(mutex_);
    requireInitialized();
    return PocketTtsSynthesizer::withModelStore(
               modelStore_,
               [&] { return PocketTtsSynthesizer::synthesize(text, voiceData, temperature, std::nullopt, deEss); })
        .audio;
}

PocketTtsSynthesizer::AudioFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                             const std::optional<std::string>& voice,
                                                                             float temperature) {
    std::lock_guard lock(mutex_);
    requireInitialized();
    const std::string name = voice.value_or(defaultVoice_);
    return PocketTtsSynthesizer::withModelStore(
        modelStore_, [&] { return PocketTtsSynthesizer::synthesizeStreaming(text, name, temperature, std::nullopt); });
}

PocketTtsSynthesizer::AudioFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                             const PocketTtsVoiceData& voiceData,
                                                                             float temperature) {
    std::lock_guard lock(mutex_);
    requireInitialized();
    return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, voiceData, temperature, std::nullopt);
    });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                                        const std::optional<std::string>& voice, float temperature, bool deEss) {
    const std::vector<uint8_t> wav = synthesize(text, voice, temperature, deEss);
    AssetDownloader::defaultDataWriter(wav, outputURL);
    pocketTtsManagerLogger().notice("Saved synthesized audio to: " + outputURL.filename().string());
}

bool PocketTtsManager::isVoiceCloningAvailable() const {
    return modelStore_->isMimiEncoderAvailable();
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& audioFile) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float>& samples) {
    modelStore_->loadMimiEncoderIfNeeded();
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
