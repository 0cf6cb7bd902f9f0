#pragma once
// An AudioInput over a PulseAudio record stream (a PipeWire pulse server works the same).
//
//   platform::PulseAudioInput mic;                                   // "@DEFAULT_SOURCE@", native format
//   platform::PulseAudioInput system({.source = "@DEFAULT_MONITOR@",
//                                     .requestedFormat = platform::AudioFormat{}});   // 16 kHz mono float
//
// Without a requested format the stream keeps the source's own rate and channel count and asks
// for 32-bit float samples, so the only resampling is the caller's. The server is the one libpulse
// finds by itself (PULSE_SERVER, the user's runtime folder); it is never spawned. Taps run on the
// client library's event thread.
// Thread-safety: as AudioInput.
#include "Platform/AudioCapture/AudioInput.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

class PulseAudioInput final : public AudioInput {
public:
    struct Options {
        /// A source name, or "@DEFAULT_SOURCE@" / "@DEFAULT_MONITOR@".
        std::string source = "@DEFAULT_SOURCE@";
        /// Nothing: the source's native rate and channels, as 32-bit float.
        std::optional<AudioFormat> requestedFormat{};
        /// How the stream is named in the server's lists.
        std::string streamName = "Kavel";
    };

    PulseAudioInput();
    explicit PulseAudioInput(Options options);
    ~PulseAudioInput() override;
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    AudioFormat outputFormat() override;
    void installTap(uint32_t bufferFrames, Tap tap) override;
    void removeTap() override;
    void start() override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
