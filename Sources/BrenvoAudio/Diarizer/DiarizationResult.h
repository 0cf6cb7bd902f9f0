#pragma once
// The result of one diarization run: timed speaker segments, plus in debug mode the speaker
// database (id → current embedding) and the stage timings.
// Thread-safety: immutable value.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BrenvoAudio/Diarizer/PipelineTimings.h"
#include "BrenvoAudio/Diarizer/TimedSpeakerSegment.h"

namespace brenvo {

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<PipelineTimings> timings;
    /// Problems that did not cost the result (an optional export that could not be written).
    std::vector<std::string> diagnostics{};
};

}  // namespace brenvo
