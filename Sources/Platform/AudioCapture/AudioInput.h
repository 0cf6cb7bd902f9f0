#pragma once
// One audio input as the recorders see it: the format it delivers, a tap that receives its
// buffers on the capture thread, and start/stop. It stands in for an audio engine's input node.
//
//   std::unique_ptr<platform::AudioInput> mic = platform::makeDefaultMicrophoneInput();
//   platform::AudioFormat format = mic->outputFormat();         // sampleRate 0: no input
//   mic->installTap(4096, [](const platform::PCMBuffer& buffer) { … });   // capture thread
//   mic->start();                                               // throws AudioCaptureError
//   …
//   mic->removeTap();  mic->stop();
//
// Buffers hold up to the tap's frame count, in outputFormat(). After removeTap() returns, no tap
// call is running and none will start; the same holds for stop().
// Thread-safety: the members may be called from any thread except the tap's own.
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class AudioInput {
public:
    using Tap = std::function<void(const PCMBuffer& buffer)>;

    virtual ~AudioInput() = default;

    /// The format buffers arrive in; a sample rate of 0 when there is no input to record
    /// (no sound server, or no such source).
    virtual AudioFormat outputFormat() = 0;
    /// Replaces any tap; `bufferFrames` is the size of the buffers handed to it.
    virtual void installTap(uint32_t bufferFrames, Tap tap) = 0;
    virtual void removeTap() = 0;
    /// Starts capturing. Throws AudioCaptureError when the input cannot be recorded.
    virtual void start() = 0;
    /// Stops capturing; does nothing when stopped.
    virtual void stop() = 0;
};

/// The system's default audio input (its native rate and channel count, 32-bit float samples).
std::unique_ptr<AudioInput> makeDefaultMicrophoneInput();

/// What the system plays: the monitor of the default output, as 16 kHz mono 32-bit float.
std::unique_ptr<AudioInput> makeSystemAudioInput();

}  // namespace platform
