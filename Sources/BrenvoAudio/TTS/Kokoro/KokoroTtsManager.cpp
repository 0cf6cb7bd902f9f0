/*
 * Runs text to speech for one manager: initialize checks the lexicon, voice files and models, then
 * synthesizeDetailed prepares the text, picks a voice and hands both to KokoroSynthesizer.
 * synthesize and synthesizeToFile go through synthesizeDetailed, so its checks and errors apply to
 * them too. The calls share assetsReady_ and ensuredVoices_, which record checks that have
 * succeeded so that later calls skip them; cleanup clears both. Synthesis throws until an
 * initialize overload has finished, whereas the default voice and the custom lexicon may be set
 * before that.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroTtsManager.h"

#include "BrenvoAudio/TTS/Kokoro/KokoroModelUtilities.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizer.h"
#include "BrenvoAudio/TTS/Kokoro/TtsResourceDownloader.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "BrenvoAudio/TTS/TtsTextPreprocessor.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"

#include <charconv>
#include <fstream>

namespace brenvo {

namespace {

/// The file-creation mask, read without changing it (umask(2) can only be read by setting it,
/// which would race with other threads); private (077) when it cannot be read.
unsigned processUmask() {
    // Linux reports the mask here as octal text: "Umask: 0022" parses to 022, and 0666 & ~022
    // gives the speech file mode 0644. If the file cannot be opened, the loop ends at once and the
    // 077 fallback gives 0600.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        unsigned mask = 0;
        // Steps over the six characters of "Umask:". The blank-skipping loop needs no end check
        // because c_str() ends in a null character, which stops it.
        const char* first = line.c_str() + 6;
        while (*first == ' ' || *first == '\t') ++first;
        const char* last = line.c_str() + line.size();
        if (std::from_chars(first, last, mask, 8).ec == std::errc()) return mask & 0777;
    }
    return 077;
}
std::string trimmedText(const std::string& text) {
    return platform::text::trimmed(text, platform::text::isWhitespace);
}
}  // namespace

// modelCache_ is declared before directory_, so it copies the path out of the argument before
// directory_ moves it away. Swapping those two members would build the cache from a moved-from
// path.
KokoroTtsManager::KokoroTtsManager(const std::string& defaultVoice, int64_t defaultSpeakerId,
                                   std::optional<std::filesystem::path> directory,
                                   std::shared_ptr<KokoroModelCache> modelCache,
                                   std::optional<TtsCustomLexicon> customLexicon)
    : logger_("KokoroTtsManager"),
      modelCache_(directory ? std::make_shared<KokoroModelCache>(*directory)
                            : (modelCache ? std::move(modelCache) : std::make_shared<KokoroModelCache>())),
      lexiconAssets_(std::make_shared<LexiconAssetManager>()),
      directory_(std::move(directory)),
      defaultVoice_(normalizeVoice(defaultVoice)),
      defaultSpeakerId_(defaultSpeakerId),
      customLexicon_(std::move(customLexicon)) {}

std::string KokoroTtsManager::normalizeVoice(const std::string& voice) {
    std::string trimmed = trimmedText(voice);
    return trimmed.empty() ? TtsConstants::recommendedVoice : trimmed;
}

std::string KokoroTtsManager::resolveVoice(const std::optional<std::string>& voice, int64_t speakerId) const {
    if (voice) {
        std::string trimmed = trimmedText(*voice);
        if (!trimmed.empty()) return trimmed;
    }
    // Tested before the list lookup, so the default id does not select the voice at its own index.
    // Otherwise, with 54 voices, id 55 gives index 1 and id -3 gives index 3.
    if (speakerId == defaultSpeakerId_) return defaultVoice_;
    const auto& voices = TtsConstants::availableVoices();
    // The remainder keeps the sign of the id, so its magnitude is always below 54 (no overflow at INT64_MIN).
    const int64_t remainder = speakerId % static_cast<int64_t>(voices.size());
    return voices[static_cast<std::size_t>(remainder < 0 ? -remainder : remainder)];
}

// The flag is set after the call returns, so a failed check throws and is tried again by the next
// initialize or synthesis.
void KokoroTtsManager::ensureAssets() {
    if (assetsReady_) return;
    lexiconAssets_->ensureCoreAssets();
    assetsReady_ = true;
}

void KokoroTtsManager::initialize(const TtsModels& models,
                                  const std::optional<std::unordered_set<std::string>>& preloadVoices) {
    ttsModels_.reset();
    ttsModels_.emplace(models);
    // The caller's models are registered before loadModelsIfNeeded asks for their variants further
    // down.
    modelCache_->registerPreloadedModels(models);
    ensureAssets();
    preloadVoiceEmbeddings(preloadVoices);
    KokoroSynthesizer::loadSimplePhonemeDictionary();
    modelCache_->loadModelsIfNeeded(models.availableVariants());
    // Set last, so a first initialisation that throws part-way leaves isAvailable() false and
    // synthesis refused.
    isInitialized_ = true;
    logger_.notice("KokoroTtsManager initialized with provided models");
}

// Downloads into the directory the model cache was built for, then follows the same path as
// caller-supplied models. A failed download throws before any member changes.
void KokoroTtsManager::initialize(const std::optional<std::unordered_set<std::string>>& preloadVoices) {
    TtsModels models = TtsModels::download(std::nullopt, directory_);
    initialize(models, preloadVoices);
}

void KokoroTtsManager::preloadVoiceEmbeddings(const std::optional<std::unordered_set<std::string>>& voices) {
    std::unordered_set<std::string> targets = voices.value_or(std::unordered_set<std::string>{});
    // The default voice is added even when the caller names other voices or none.
    targets.insert(defaultVoice_);
    for (const std::string& target : targets) {
        // Names are compared after trimming, so " af_bella" and "af_bella" lead to one check, and
        // a blank name stands for the recommended voice.
        const std::string voice = normalizeVoice(target);
        if (ensuredVoices_.count(voice)) continue;
        TtsResourceDownloader::ensureVoiceEmbedding(voice);
        ensuredVoices_.insert(voice);
    }
}

// Forgets what was checked but leaves modelCache_, the default voice and the custom lexicon in
// place. A later synthesis throws until initialize runs again.
void KokoroTtsManager::cleanup() {
    ttsModels_.reset();
    isInitialized_ = false;
    assetsReady_ = false;
    ensuredVoices_.clear();
}

KokoroSynthesizer::SynthesisResult KokoroTtsManager::synthesizeDetailed(const std::string& text,
                                                                        const std::optional<std::string>& voice,
                                                                        float voiceSpeed, int64_t speakerId,
                                                                        std::optional<Variant> variantPreference,
                                                                        bool deEss) {
    if (!isInitialized_) throw TTSError::modelNotFound("Kokoro model not initialized");
    ensureAssets();
    const TtsPreprocessingResult preprocessed = TtsTextPreprocessor::preprocessDetailed(text);
    const std::string sanitized = KokoroSynthesizer::sanitizeInput(preprocessed.text);
    const std::string resolved = resolveVoice(voice, speakerId);
    // A voice outside the preloaded set is checked on its first use. It is recorded after the
    // check returns, so a failure is not remembered as success.
    if (!ensuredVoices_.count(resolved)) {
        TtsResourceDownloader::ensureVoiceEmbedding(resolved);
        ensuredVoices_.insert(resolved);
    }
    // The synthesis works on its own copy of the lexicon, held by shared ownership; null means no
    // custom lexicon is set.
    std::shared_ptr<const TtsCustomLexicon> lexicon =
        customLexicon_ ? std::make_shared<const TtsCustomLexicon>(*customLexicon_) : nullptr;
    // The synthesizer takes its lexicon assets, model cache and custom lexicon from these bindings
    // rather than from arguments, so the synthesis call must stay inside all three lambdas.
    return KokoroSynthesizer::withLexiconAssets(lexiconAssets_, [&] {
        return KokoroSynthesizer::withModelCache(modelCache_, [&] {
            return KokoroSynthesizer::withCustomLexicon(lexicon, [&] {
                return KokoroSynthesizer::synthesizeDetailed(sanitized, resolved, voiceSpeed, variantPreference,
                                                             preprocessed.phoneticOverrides, deEss);
            });
        });
    });
}

std::vector<uint8_t> KokoroTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                  float voiceSpeed, int64_t speakerId,
                                                  std::optional<Variant> variantPreference, bool deEss) {
    return synthesizeDetailed(text, voice, voiceSpeed, speakerId, variantPreference, deEss).audio;
}

void KokoroTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                                        const std::optional<std::string>& voice, float voiceSpeed, int64_t speakerId,
                                        std::optional<Variant> variantPreference, bool deEss) {
    // Synthesise first and write beside the target: a failed call leaves the user's file as it was.
    const std::vector<uint8_t> audio = synthesize(text, voice, voiceSpeed, speakerId, variantPreference, deEss);
    // A bare name such as "hello.wav" has an empty parent path, which is_directory would reject,
    // so the current directory stands in.
    const std::filesystem::path folder =
        outputURL.has_parent_path() ? outputURL.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder))  // as a direct write would, instead of creating the folder
        throw std::filesystem::filesystem_error("Cannot write the synthesized audio", outputURL,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    // For "hello.wav" the prefix becomes ".hello.wav.". Staging in the target's own folder keeps
    // both names on one file system, which rename needs.
    std::string prefix = outputURL.filename().string();  // a hidden name beside the target
    prefix.insert(prefix.begin(), '.');
    prefix.push_back('.');
    const std::filesystem::path staging = platform::createPrivateFile(folder, prefix, ".partial");
    try {
        {
            // The inner block closes the stream before the mode change and the rename.
            std::ofstream out(staging, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
            out.flush();
            // Checked after the flush, because a full disk may show up only when buffered bytes
            // are written out.
            if (!out)
                throw std::filesystem::filesystem_error("Cannot write the synthesized audio", staging,
                                                        std::make_error_code(std::errc::io_error));
        }
        // The staging file is private; the speech file gets what a plain create would give it.
        std::filesystem::permissions(staging, static_cast<std::filesystem::perms>(0666 & ~processUmask()));
        // Comes after the mode change, so the target name does not appear with the private mode.
        // An existing target is replaced in one step.
        std::filesystem::rename(staging, outputURL);
    } catch (...) {
        // Removal reports through an error code, so a failed clean-up cannot replace the exception
        // being rethrown.
        std::error_code ignored;
        std::filesystem::remove(staging, ignored);
        throw;
    }
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

// The voice file is checked before either member changes, so a failure leaves the old voice and
// speaker id paired.
void KokoroTtsManager::setDefaultVoice(const std::string& voice, int64_t speakerId) {
    const std::string normalized = normalizeVoice(voice);
    if (!ensuredVoices_.count(normalized)) {
        TtsResourceDownloader::ensureVoiceEmbedding(normalized);
        ensuredVoices_.insert(normalized);
    }
    defaultVoice_ = normalized;
    defaultSpeakerId_ = speakerId;
}

// Takes effect at the next synthesis, which copies the lexicon when it starts; nullopt removes it.
void KokoroTtsManager::setCustomLexicon(std::optional<TtsCustomLexicon> lexicon) {
    customLexicon_ = std::move(lexicon);
}

}  // namespace brenvo
