#pragma once
// Loads the Parakeet TDT v3 models once and runs sliding-window recognisers over them, at most
// one per AudioSource, so a microphone stream and a system-audio stream share one model set while
// each keeps its own decoder state.
//
//   brenvo::StreamingAsrSession session;
//   auto mic = session.createStream(brenvo::AudioSource::microphone, brenvo::StreamingAsrConfig::streaming());
//   auto system = session.createStream(brenvo::AudioSource::system, {});   // same models
//   … feed and read each manager …
//   session.cleanup();                                                      // cancels both, drops the models
//
// Thread-safety: every operation may be called from any thread. createStream, initialize and
// cleanup are serialised whole (model loading included), so two calls for one source never make
// two managers. Managers returned stay usable after removeStream or cleanup by whoever holds them.
#include "BrenvoAudio/ASR/AsrModels.h"
#include "BrenvoAudio/ASR/AudioSource.h"
#include "BrenvoAudio/ASR/Streaming/StreamingAsrConfig.h"
#include "BrenvoAudio/ASR/Streaming/StreamingAsrManager.h"
#include "BrenvoAudio/Shared/AppLogger.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace brenvo {

class StreamingAsrSession {
public:
    using Streams = std::map<AudioSource, std::shared_ptr<StreamingAsrManager>>;

    StreamingAsrSession();

    /// Downloads (when missing) and loads the v3 models unless they are loaded already.
    void initialize();
    /// The source's manager: the existing one (its configuration unchanged), or a new one started
    /// on the shared models (loaded first when needed). Load and start errors pass through;
    /// StreamingAsrError::modelsNotLoaded when no models are present after loading.
    std::shared_ptr<StreamingAsrManager> createStream(AudioSource source, const StreamingAsrConfig& config);
    std::shared_ptr<StreamingAsrManager> getStream(AudioSource source) const;
    /// Forgets the source's manager without cancelling it.
    void removeStream(AudioSource source);
    Streams activeStreams() const;
    /// Cancels every stream, forgets them and drops the models; the session can be used again.
    void cleanup();

    bool hasLoadedModels() const;

private:
    void initializeLocked();

    AppLogger logger_{"StreamingSession"};
    mutable std::mutex operationMutex_;  // serialises initialize, createStream and cleanup
    mutable std::mutex mutex_;           // guards the fields below for the quick reads
    std::optional<AsrModels> loadedModels_;
    Streams streams_;
};

}  // namespace brenvo
