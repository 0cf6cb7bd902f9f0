/*
 * Holds the calling thread's synthesis context and the process-wide lexicon cache and array pool.
 * A ContextScope swaps in a new context and puts the old one back when destroyed. The require
 * functions read the current binding and throw if it is unset.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisContext.h"

#include "BrenvoAudio/TTS/TTSError.h"

namespace brenvo::KokoroSynthesizer {

namespace {
thread_local Context boundContext;
}

Context Context::current() {
    return boundContext;
}

ContextScope::ContextScope(Context context) : previous_(std::move(boundContext)) {
    boundContext = std::move(context);
}

// Scopes must end on the thread that made them, innermost first.
ContextScope::~ContextScope() {
    boundContext = std::move(previous_);
}

std::shared_ptr<KokoroModelCache> Context::requireModelCache() {
    if (!boundContext.modelCache) throw TTSError::processingFailed(modelCacheContextMessage);
    return boundContext.modelCache;
}

std::shared_ptr<LexiconAssetManager> Context::requireLexiconAssets() {
    if (!boundContext.lexiconAssets) throw TTSError::processingFailed(lexiconAssetsContextMessage);
    return boundContext.lexiconAssets;
}

LexiconCache& lexiconCache() {
    static LexiconCache cache;
    return cache;
}

MultiArrayPool& multiArrayPool() {
    static MultiArrayPool pool;
    return pool;
}

}  // namespace brenvo::KokoroSynthesizer
