#pragma once
// The public entry to PocketTTS speech synthesis: create a manager, call initialize() once, then
// ask for speech as WAV bytes, as a detailed result, as a file or as a stream of 80 ms frames.
// Each request runs with the manager's model store bound for the synthesiser; no request takes a
// seed.
//
//   brenvo::PocketTtsManager tts;                       // default voice "alba", default cache
//   tts.initialize();                                   // downloads and loads on first use
//   std::vector<uint8_t> wav = tts.synthesize("Hello there.");
//   tts.synthesizeToFile("Hello.", "/tmp/hello.wav");   // an existing file stays until the new one is whole
//   auto stream = tts.synthesizeStreaming("Hello.");      // while (auto frame = stream.next()) ...
//   auto voice = tts.cloneVoice("speaker.wav");           // needs no initialize(); loads the encoder
//   tts.synthesize("Hello.", voice);
//
// Thread-safety: any thread. The lock guards only the manager's own state: syntheses on one
// manager run at the same time with the same loaded models, and cleanup() does not stop them.
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsSynthesizer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

class PocketTtsManager {
public:
    explicit PocketTtsManager(std::string defaultVoice = PocketTtsConstants::defaultVoice,
                              std::optional<std::filesystem::path> directory = std::nullopt);

    bool isAvailable() const;
    /// Loads models and constants; a failure leaves the manager uninitialised.
    void initialize();
    void setDefaultVoice(std::string voice);
    void cleanup();

    std::vector<uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                    float temperature = PocketTtsConstants::temperature, bool deEss = true);
    std::vector<uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                    float temperature = PocketTtsConstants::temperature, bool deEss = true);
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(const std::string& text,
                                                             const std::optional<std::string>& voice = std::nullopt,
                                                             float temperature = PocketTtsConstants::temperature,
                                                             bool deEss = true);
    /// Frames as they are decoded (no de-essing); the stream keeps working after the call returns.
    PocketTtsSynthesizer::AudioFrameStream synthesizeStreaming(const std::string& text,
                                                               const std::optional<std::string>& voice = std::nullopt,
                                                               float temperature = PocketTtsConstants::temperature);
    PocketTtsSynthesizer::AudioFrameStream synthesizeStreaming(const std::string& text,
                                                               const PocketTtsVoiceData& voiceData,
                                                               float temperature = PocketTtsConstants::temperature);
    /// Writes the WAV to a temporary file beside `outputURL` and renames it into place, so a
    /// failed synthesis or write leaves an earlier file as it was.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = PocketTtsConstants::temperature, bool deEss = true);

    /// False until the store knows its repository folder; then whether the encoder is on disk.
    bool isVoiceCloningAvailable() const;
    /// Loads (fetching when needed) the encoder, then clones a 1–30 s recording.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    /// 24 kHz mono samples.
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);
    /// Clones and saves; the voice is returned only when the save succeeded.
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& outputURL);
    static void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url);
    static PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& url);

    const std::shared_ptr<PocketTtsModelStore>& modelStore() const { return modelStore_; }

private:
    /// The voice a request uses (`voice`, else the default); throws when not initialised.
    std::string requireInitialized(const std::optional<std::string>& voice) const;

    mutable std::mutex mutex_;
    std::shared_ptr<PocketTtsModelStore> modelStore_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

}  // namespace brenvo
