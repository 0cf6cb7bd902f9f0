#pragma once
// The public entry point of Kokoro speech synthesis.
//
//   brenvo::KokoroTtsManager tts;                 // default voice "af_heart", speaker id 0
//   tts.initialize();                             // models, lexicon, vocabulary, default voice
//   std::vector<uint8_t> wav = tts.synthesize("Hello there.");          // 24 kHz 16-bit mono WAV
//   auto detailed = tts.synthesizeDetailed("Hello.", "af_bella");       // chunks and diagnostics
//   tts.synthesizeToFile("Hello.", "/tmp/hello.wav");
//
// A blank voice falls through to the speaker id: the default speaker id means the default voice,
// any other id picks TtsConstants::availableVoices()[|id| mod 54]. Voice files and the lexicon file
// are checked once per manager between cleanups; models stay loaded in the model cache, which
// other managers may share. synthesizeToFile writes beside the target and renames into place only
// after a successful synthesis, so a failure never destroys an existing file.
// Thread-safety: not safe for concurrent use; run one operation of a manager at a time.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisRecords.h"
#include "BrenvoAudio/TTS/Kokoro/Lexicon/LexiconAssetManager.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/TtsCustomLexicon.h"
#include "BrenvoAudio/TTS/TtsModels.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace brenvo {

class KokoroTtsManager {
public:
    using Variant = ModelNames::TTS::Variant;

    /// With a directory the manager makes its own model cache for it and ignores `modelCache`.
    explicit KokoroTtsManager(const std::string& defaultVoice = "af_heart", int64_t defaultSpeakerId = 0,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              std::shared_ptr<KokoroModelCache> modelCache = nullptr,
                              std::optional<TtsCustomLexicon> customLexicon = std::nullopt);

    bool isAvailable() const { return isInitialized_; }

    void initialize(const TtsModels& models, const std::optional<std::unordered_set<std::string>>& preloadVoices = {});
    void initialize(const std::optional<std::unordered_set<std::string>>& preloadVoices = {});
    void cleanup();

    std::vector<uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                    float voiceSpeed = 1.0f, int64_t speakerId = 0,
                                    std::optional<Variant> variantPreference = std::nullopt, bool deEss = true);
    KokoroSynthesizer::SynthesisResult synthesizeDetailed(const std::string& text,
                                                          const std::optional<std::string>& voice = std::nullopt,
                                                          float voiceSpeed = 1.0f, int64_t speakerId = 0,
                                                          std::optional<Variant> variantPreference = std::nullopt,
                                                          bool deEss = true);
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt, float voiceSpeed = 1.0f,
                          int64_t speakerId = 0, std::optional<Variant> variantPreference = std::nullopt,
                          bool deEss = true);

    void setDefaultVoice(const std::string& voice, int64_t speakerId);
    void setCustomLexicon(std::optional<TtsCustomLexicon> lexicon);
    const std::optional<TtsCustomLexicon>& currentCustomLexicon() const { return customLexicon_; }

    const std::string& defaultVoice() const { return defaultVoice_; }
    int64_t defaultSpeakerId() const { return defaultSpeakerId_; }
    const std::shared_ptr<KokoroModelCache>& modelCache() const { return modelCache_; }

    /// Trimmed; blank becomes "af_heart".
    static std::string normalizeVoice(const std::string& voice);
    /// The voice a synthesis uses for these arguments.
    std::string resolveVoice(const std::optional<std::string>& voice, int64_t speakerId) const;

private:
    void preloadVoiceEmbeddings(const std::optional<std::unordered_set<std::string>>& voices);
    void ensureAssets();

    AppLogger logger_;
    std::shared_ptr<KokoroModelCache> modelCache_;
    std::shared_ptr<LexiconAssetManager> lexiconAssets_;
    std::optional<TtsModels> ttsModels_;
    bool isInitialized_ = false;
    bool assetsReady_ = false;
    std::optional<std::filesystem::path> directory_;
    std::string defaultVoice_;
    int64_t defaultSpeakerId_ = 0;
    std::unordered_set<std::string> ensuredVoices_;
    std::optional<TtsCustomLexicon> customLexicon_;
};

}  // namespace brenvo
