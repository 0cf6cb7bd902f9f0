#pragma once
// Voice cloning for PocketTTS: a 1–30 s recording, brought to 24 kHz mono and padded to whole
// 80 ms frames, goes through the Mimi encoder; its first 250 conditioning frames (1024 values
// each) become a voice that both synthesis loops accept in place of a built-in one. Cloned voices
// are saved as raw little-endian floats, 1024 per frame, no header, and read back.
//
//   auto voice = brenvo::PocketTtsVoiceCloner::cloneVoice("speaker.wav", store.mimiEncoder());
//   brenvo::PocketTtsVoiceCloner::saveVoice(voice, "speaker.voice");   // replaces the file only when whole
//   auto again = brenvo::PocketTtsVoiceCloner::loadVoice("speaker.voice");
//
// Failures are PocketTTSError::processingFailed with the texts below, or the model's and the file
// system's own errors. An encoder output that is not float32/float16, has fewer than three
// dimensions or holds fewer values than its shape promises is refused as a processing error.
// Thread-safety: stateless; call from any thread.
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Platform/ML/Model.h"

#include <filesystem>
#include <span>

namespace brenvo {

class PocketTtsVoiceCloner {
public:
    PocketTtsVoiceCloner() = delete;

    static constexpr int sampleRate = 24000;
    static constexpr int frameSize = 1920;
    static constexpr int maxVoiceFrames = 250;
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 30.0;

    /// The audio file's samples converted to 24 kHz mono, then cloned.
    static PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const platform::ml::Model& encoder);
    /// 24 kHz mono samples.
    static PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::ml::Model& encoder);

    /// Writes the prompt values to a temporary file beside `url` and renames it into place, so a
    /// failed write leaves an earlier file as it was.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& url);
};

}  // namespace brenvo
