#pragma once
// What a meeting session asks of the transcription runtime, with the backend, the multilingual
// flag and the custom words of that meeting already chosen: each microphone chunk (silent chunks
// answer empty), the whole system-audio file, its speakers, and the loaded voice-activity detector.
//
//   std::shared_ptr<MeetingTranscriber> t = makeCoordinatorMeetingTranscriber(coordinator, {...});
//   SpeechTranscriptionResult chunk = t->transcribeChunk(file);     // throws the backend's error
//
// Thread-safety: every member may be called from any thread (the runtime serialises its work).
#include "BrenvoAudio/Diarizer/TimedSpeakerSegment.h"
#include "BrenvoAudio/VAD/VadManager.h"
#include "KavelNativeApp/Runtime/SpeechTranscriptionResult.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavel::app {

class TranscriptionCoordinator;

class MeetingTranscriber {
public:
    virtual ~MeetingTranscriber() = default;
    virtual std::shared_ptr<brenvo::VadManager> vadManager() = 0;
    virtual SpeechTranscriptionResult transcribeChunk(const std::filesystem::path& file) = 0;
    virtual SpeechTranscriptionResult transcribeWhole(const std::filesystem::path& file) = 0;
    /// None when no diarizer is loaded.
    virtual std::optional<std::vector<brenvo::TimedSpeakerSegment>> diarize(const std::filesystem::path& file) = 0;
};

/// The meeting's choices as the runtime takes them.
struct MeetingTranscriptionChoice {
    std::string backend;  // "brenvoaudio", "whisper", "nemotron", "qwen"
    std::string model;
    bool multilingual = false;
    /// (word, replacement) in the user's order.
    std::vector<std::pair<std::string, std::optional<std::string>>> customWords;
};

std::shared_ptr<MeetingTranscriber> makeCoordinatorMeetingTranscriber(
    std::shared_ptr<TranscriptionCoordinator> coordinator, MeetingTranscriptionChoice choice);

}  // namespace kavel::app
