#pragma once
// Owns everything PocketTTS loads: the four synthesis models, the optional voice-cloning encoder,
// the constant bundle, the codec decoder's initial state, the voice prompts asked for so far and
// the local repository folder. Nothing
// is ever unloaded. It also keeps, per voice asked for by name, the key-value cache the voice's
// prompt fills (about 6 MB a voice with the published model), left by the first synthesis with that
// voice: later syntheses start from a copy and run no prompt step. Such a cache belongs to its
// voice entry and to the models that made it, and goes when they are loaded again. The synthesis
// operations reach the store bound to their thread (PocketTtsSynthesizer::withModelStore).
//
//   auto store = std::make_shared<brenvo::PocketTtsModelStore>();   // or a cache-root override
//   store->loadIfNeeded();                      // downloads when needed; models, constants, codec state
//   platform::ml::Model step = store->flowlmStep();
//   brenvo::PocketTtsVoiceData alba = store->voiceData("alba");
//
// Loading is complete only when the four models, the constants and the codec state all loaded
// (the state files are read then, never per synthesis); after a failure a
// later call runs the whole sequence again.
// Thread-safety: every operation is serialised on the store; overlapping first loads are merged.
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "Platform/ML/Model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace brenvo {

namespace PocketTtsSynthesizer {
struct KVCacheState;
}

class PocketTtsModelStore {
public:
    /// A voice's kept prompt cache (null when none is kept) and the load of the models it is for.
    struct VoicePrompt {
        std::shared_ptr<const PocketTtsSynthesizer::KVCacheState> cache;
        uint64_t modelsLoad = 0;
    };

    explicit PocketTtsModelStore(std::optional<std::filesystem::path> directory = std::nullopt);

    void loadIfNeeded();
    void loadMimiEncoderIfNeeded();
    /// The voice's prompt, cached under the name exactly as given.
    PocketTtsVoiceData voiceData(const std::string& voice);
    /// The prompt cache kept for the voice by that name, with the current load of the models.
    VoicePrompt voicePrompt(const std::string& voice) const;
    /// Counts the loads of the four synthesis models (0 before the first).
    uint64_t modelsLoad() const;
    /// Keeps `cache`, the voice's prompt prefilled with cond_step of load `modelsLoad`, for later
    /// syntheses with the voice; nothing is kept when the voice was never asked for by that name
    /// or the models were loaded again since. The cache is never written once kept.
    void keepVoicePrompt(const std::string& voice, uint64_t modelsLoad,
                         std::shared_ptr<const PocketTtsSynthesizer::KVCacheState> cache);
    /// Whether the encoder's model folder is in the known repository folder; loads nothing.
    bool isMimiEncoderAvailable() const;
    /// A voice cloned with the loaded encoder (PocketTtsVoiceCloner); fails with the encoder
    /// accessor's error when it is not loaded. The encoding itself runs outside the store's lock.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile) const;
    PocketTtsVoiceData cloneVoice(std::span<const float> samples) const;

    // Accessors: the item, or PocketTTSError::modelNotFound("... not loaded") when absent.
    platform::ml::Model condStep() const;
    platform::ml::Model flowlmStep() const;
    platform::ml::Model flowDecoder() const;
    platform::ml::Model mimiDecoder() const;
    platform::ml::Model mimiEncoder() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    /// The codec decoder's initial state, read with the models: a copy whose arrays are its own.
    PocketTtsSynthesizer::MimiState mimiInitialState() const;
    std::filesystem::path repoDir() const;

private:
    struct SynthesisModels {
        platform::ml::Model condStep;
        platform::ml::Model flowlmStep;
        platform::ml::Model flowDecoder;
        platform::ml::Model mimiDecoder;
    };

    mutable std::mutex mutex_;
    std::optional<SynthesisModels> models_;
    std::optional<platform::ml::Model> mimiEncoderModel_;
    std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle_;
    std::optional<PocketTtsSynthesizer::MimiState> mimiInitialState_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    /// Per entry of voiceCache_, made with the models of load modelsLoad_.
    std::map<std::string, std::shared_ptr<const PocketTtsSynthesizer::KVCacheState>> voicePrompts_;
    uint64_t modelsLoad_ = 0;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
};

namespace PocketTtsSynthesizer {

inline constexpr const char* modelStoreContextMessage = "PocketTtsSynthesizer requires a model store context.";

/// Binds `store` for the calling thread while `operation` runs, then restores the earlier binding.
template <typename Operation>
auto withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation);

/// The store bound to the calling thread, or PocketTTSError::processingFailed when none is.
std::shared_ptr<PocketTtsModelStore> requireModelStore();

/// Binds a store for its lifetime (how a thread started for a stream inherits its caller's store).
class ModelStoreScope {
public:
    explicit ModelStoreScope(std::shared_ptr<PocketTtsModelStore> store);
    ~ModelStoreScope();
    ModelStoreScope(const ModelStoreScope&) = delete;
    ModelStoreScope& operator=(const ModelStoreScope&) = delete;

    /// The binding of the calling thread (null when none).
    static std::shared_ptr<PocketTtsModelStore> current();

private:
    std::shared_ptr<PocketTtsModelStore> previous_;
};

template <typename Operation>
auto withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation) {
    ModelStoreScope scope(std::move(store));
    return std::forward<Operation>(operation)();
}

}  // namespace PocketTtsSynthesizer

}  // namespace brenvo
