#pragma once
// Builds a meeting's transcript: microphone segments are "You"; system-audio segments take the
// diarized speaker they overlap most ("Speaker 1", "Speaker 2", … in order of first appearance),
// or "Others". Segments go in time order, consecutive segments of one speaker merge into one
// turn, and each turn is one line "[HH:mm:ss] Label: text" stamped with the time of day at which
// it began (meeting start + segment start, local time zone). Lines are joined with "\n".
//   TranscriptFormatter::merge(mic, system, diarization, meetingStart)
//     == "[14:00:05] You: Hello there\n[14:00:09] Speaker 1: Fine, thanks."
// Segment times are seconds from the meeting start (the caller adds chunk offsets). Word pieces
// (SpeechSegment::carriesOwnSpacing) are joined as they are; where two other texts would meet
// without white space on either side, one space is put between them.
// Thread-safety: pure apart from reading the current time zone.
#include "BrenvoAudio/Diarizer/TimedSpeakerSegment.h"
#include "KavelNativeApp/Runtime/SpeechTranscriptionResult.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kavel::app {

class TranscriptFormatter {
public:
    static std::string merge(const std::vector<SpeechSegment>& micSegments,
                             const std::vector<SpeechSegment>& systemSegments,
                             const std::optional<std::vector<brenvo::TimedSpeakerSegment>>& diarizationSegments,
                             std::chrono::system_clock::time_point meetingStart);
};

}  // namespace kavel::app
