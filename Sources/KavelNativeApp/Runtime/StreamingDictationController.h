#pragma once
// One live (hands-free) dictation on the Nemotron transcriber: records the microphone, cuts the
// 16 kHz samples into 8,960-sample chunks (560 ms), transcribes them strictly in order with one
// stream state, and reports the whole running transcript after every chunk that added text.
//
//   auto live = std::make_shared<kavel::app::StreamingDictationController>(nemotron);
//   live->setOnPartialText([](const std::string& transcript) { … });   // a background thread
//   live->start();
//   …
//   std::string text = live->stop();   // blocks until everything captured so far is transcribed
//
// Every partial value begins with the previous one. stop() pads the last partial chunk with
// silence and returns the transcript untrimmed (a leading space when it starts a word). Chunks that
// arrive before the stream state exists wait for it; a chunk that fails is tried once more from the
// state before it, then logged and skipped.
// Thread-safety: start and stop come from the owner's thread; the callback must not wait for that
// thread (stop blocks it). One controller serves one dictation.
#include "KavelNativeApp/Runtime/NemotronStreamingTranscriber.h"
#include "KavelNativeApp/Runtime/StreamingMicRecorder.h"
#include "Platform/Core/LoopThreadExecutor.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavel::app {

class StreamingDictationController {
public:
    using PartialTextCallback = std::function<void(const std::string& transcript)>;

    static constexpr int chunkSamples = NemotronStreamingTranscriber::chunkSamples;

    /// Records the default microphone.
    explicit StreamingDictationController(std::shared_ptr<NemotronStreamingTranscriber> transcriber);
    /// Records `input` instead (any input the recorders accept).
    StreamingDictationController(std::shared_ptr<NemotronStreamingTranscriber> transcriber,
                                 std::unique_ptr<platform::AudioInput> input);
    ~StreamingDictationController();
    StreamingDictationController(const StreamingDictationController&) = delete;
    StreamingDictationController& operator=(const StreamingDictationController&) = delete;

    /// Set before start().
    void setOnPartialText(PartialTextCallback callback);
    void start();
    std::string stop();

private:
    void handleAudioBuffer(std::vector<float> samples);
    void drainQueue();
    void postDrain();

    PartialTextCallback onPartialText_;
    std::shared_ptr<NemotronStreamingTranscriber> transcriber_;
    StreamingMicRecorder recorder_;
    // Chunks are transcribed one at a time, in order, on this serial queue: state creation first,
    // then every drain, the final one of stop() included.
    platform::LoopThreadExecutor background_;

    std::optional<NemotronStreamingTranscriber::StreamState> streamState_;  // background only
    bool streamStateFailed_ = false;                                        // background only
    std::mutex bufferLock_;
    std::vector<float> sampleBuffer_;
    std::mutex queueLock_;
    std::deque<std::vector<float>> chunkQueue_;
    std::mutex transcriptLock_;
    std::string fullTranscript_;
    std::atomic<bool> isActive_{false};
};

}  // namespace kavel::app
