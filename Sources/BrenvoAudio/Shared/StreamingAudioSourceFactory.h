#pragma once
// Converts an audio file, piece by piece, into a raw 32-bit float mono file at the target rate
// and returns a disk-backed sample source over it, never holding the whole recording in memory.
// The raw file is created 0600 in the private temporary directory as
// "brenvoaudio-streaming-<UUID>.raw"; it is removed again when the factory fails, and the
// returned source removes it on cleanup() (or when destroyed).
// Usage: auto made = brenvo::StreamingAudioSourceFactory().makeDiskBackedSource(url, 16000);
// Thread-safety: a factory may be used from several threads; each call is independent.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/DiskBackedAudioSampleSource.h"

#include <filesystem>
#include <memory>

namespace brenvo {

class StreamingAudioSourceFactory {
public:
    struct Result {
        std::unique_ptr<DiskBackedAudioSampleSource> source;
        /// Seconds from the call's start until the source was ready.
        double loadDuration = 0;
    };

    StreamingAudioSourceFactory();

    /// Throws StreamingAudioError; every other failure (the file cannot be read, disk errors)
    /// is logged and reported as StreamingAudioError with the text
    /// "Streaming audio source creation failed: " and the failure's description.
    Result makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) const;

private:
    AppLogger logger_;
};

}  // namespace brenvo
