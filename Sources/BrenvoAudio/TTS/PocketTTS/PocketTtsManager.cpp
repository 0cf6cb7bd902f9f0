#include "BrenvoAudio/TTS/PocketTTS/PocketTtsManager.h"

#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "Platform/Core/PrivateFile.h"

#include <fstream>

namespace brenvo {

namespace {

const AppLogger& logger() {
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
    logger().notice("PocketTtsManager initialized");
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
    const std::filesystem::path folder = outputURL.has_parent_path() ? outputURL.parent_path() : ".";
    std::string prefix(1, '.');
    prefix.append(outputURL.filename().string());
    prefix.push_back('.');
    const std::filesystem::path temporary = platform::createPrivateFile(folder, prefix, ".tmp");
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
            out.close();
            if (!out) {
                throw std::filesystem::filesystem_error("Failed to write synthesized audio", temporary,
                                                        std::make_error_code(std::errc::io_error));
            }
        }
        std::filesystem::rename(temporary, outputURL);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
    logger().notice("Saved synthesized audio to: " + outputURL.filename().string());
}

}  // namespace brenvo
