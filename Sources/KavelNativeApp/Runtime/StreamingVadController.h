#pragma once
// Decides when a meeting's microphone chunk is closed: at the end of speech once the chunk is at
// least 3 s long, and otherwise when 60 s have passed since the last boundary (the 60 s count
// restarts at every boundary).
//
//   kavel::app::StreamingVadController vad(coordinatorVad, mainExecutor);   // detector may be null
//   vad.setOnChunkBoundary([&] { rotateAndTranscribe(); });   // main thread or a detector job
//   vad.start();
//   recorder.setOnAudioBuffer([&](std::vector<float> s) { vad.processAudio(std::move(s)); });
//   …
//   vad.stop();
//
// Detector jobs run one at a time, in the order the audio arrived, on `jobQueue` (a thread of the
// controller's own by default); the timer and "now" come from `mainExecutor`, so tests drive both
// with virtual clocks. A job accepted before stop() may still call the boundary callback after it.
// Thread-safety: every member may be called from any thread; processAudio never waits for the
// detector. The detector must outlive the controller.
#include "BrenvoAudio/VAD/VadManager.h"
#include "Platform/Core/MainExecutor.h"

#include <functional>
#include <memory>
#include <vector>

namespace kavel::app {

class StreamingVadController {
public:
    using BoundaryCallback = std::function<void()>;

    static constexpr double minChunkDuration = 3.0;
    static constexpr double maxChunkDuration = 60.0;

    StreamingVadController(brenvo::VadManager* vadManager, platform::MainExecutor& mainExecutor,
                           std::shared_ptr<platform::MainExecutor> jobQueue = nullptr);
    ~StreamingVadController();
    StreamingVadController(const StreamingVadController&) = delete;
    StreamingVadController& operator=(const StreamingVadController&) = delete;

    void setOnChunkBoundary(BoundaryCallback callback);
    void start();
    void stop();
    /// One microphone buffer (16 kHz mono); ignored while inactive, without a detector, or
    /// before the detector's stream state exists.
    void processAudio(std::vector<float> samples);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kavel::app
