#pragma once
// What the Kokoro pipeline's static operations share: the synthesis context (a model cache, a
// lexicon asset manager and a custom lexicon, bound by the caller around a call) and the
// process-wide logger, lexicon cache and multi-array pool.
//
//   auto result = KokoroSynthesizer::withLexiconAssets(assets, [&] {
//       return KokoroSynthesizer::withModelCache(cache, [&] {
//           return KokoroSynthesizer::withCustomLexicon(nullptr, [&] { return
//           KokoroSynthesizer::synthesizeDetailed(...); });
//       });
//   });
//
// A binding holds for the operation it wraps and everything that operation calls on its thread;
// the pipeline hands the bindings on to the threads it starts for its chunks (ContextScope).
// When the operation ends, by result or exception, the previous binding returns.
// Thread-safety: bindings are per thread; the shared members serialise their own users.
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizerLogger.h"
#include "BrenvoAudio/TTS/Kokoro/Lexicon/LexiconAssetManager.h"
#include "BrenvoAudio/TTS/Kokoro/Lexicon/LexiconCache.h"
#include "BrenvoAudio/TTS/Kokoro/MultiArrayPool.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/TtsCustomLexicon.h"

#include <memory>
#include <utility>

namespace brenvo {
class KokoroModelCache;
}

namespace brenvo::KokoroSynthesizer {

/// The three context entries. A null pointer is an unset entry (for the custom lexicon: none).
struct Context {
    std::shared_ptr<KokoroModelCache> modelCache;
    std::shared_ptr<LexiconAssetManager> lexiconAssets;
    std::shared_ptr<const TtsCustomLexicon> customLexicon;

    /// The bindings of the calling thread.
    static Context current();

    /// Readers: the entry, or TTSError::processingFailed with the context message when unset.
    static std::shared_ptr<KokoroModelCache> requireModelCache();
    static std::shared_ptr<LexiconAssetManager> requireLexiconAssets();
};

/// Binds a whole context for its lifetime (how chunk threads inherit their caller's bindings).
class ContextScope {
public:
    explicit ContextScope(Context context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    Context previous_;
};

inline constexpr const char* modelCacheContextMessage =
    "KokoroSynthesizer requires a model cache context. Use KokoroTtsManager or withModelCache(_:operation:).";
inline constexpr const char* lexiconAssetsContextMessage =
    "KokoroSynthesizer requires lexicon assets context. Use KokoroTtsManager or withLexiconAssets(_:operation:).";

template <typename Operation>
decltype(auto) withModelCache(std::shared_ptr<KokoroModelCache> cache, Operation&& operation) {
    Context context = Context::current();
    context.modelCache = std::move(cache);
    ContextScope scope(std::move(context));
    return std::forward<Operation>(operation)();
}

template <typename Operation>
decltype(auto) withLexiconAssets(std::shared_ptr<LexiconAssetManager> assets, Operation&& operation) {
    Context context = Context::current();
    context.lexiconAssets = std::move(assets);
    ContextScope scope(std::move(context));
    return std::forward<Operation>(operation)();
}

template <typename Operation>
decltype(auto) withCustomLexicon(std::shared_ptr<const TtsCustomLexicon> lexicon, Operation&& operation) {
    Context context = Context::current();
    context.customLexicon = std::move(lexicon);
    ContextScope scope(std::move(context));
    return std::forward<Operation>(operation)();
}

/// The process-wide lexicon cache, created empty.
LexiconCache& lexiconCache();
/// The process-wide multi-array pool, created empty.
MultiArrayPool& multiArrayPool();

}  // namespace brenvo::KokoroSynthesizer
