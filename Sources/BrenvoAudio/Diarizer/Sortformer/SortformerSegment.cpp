/*
 * Builds speaker segments from frames or seconds and widens them in place; widening only moves a
 * bound outwards, so a segment never shrinks here.
 */
#include "BrenvoAudio/Diarizer/Sortformer/SortformerSegment.h"

#include <algorithm>
#include <cmath>

#include "Platform/Core/PrivateFile.h"

namespace brenvo {

// The id takes part in operator==, so two segments built from equal values still compare unequal,
// while a copy equals its source.
SortformerSegment::SortformerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized,
                                     float frameDurationSeconds)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      id_(platform::makeUUID()),
      frameDurationSeconds_(frameDurationSeconds) {}

// Both ends are rounded separately, so a short turn can become empty: 0.81 s to 0.83 s gives
// frames 10 and 10.
SortformerSegment SortformerSegment::fromTimes(int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                               float frameDurationSeconds) {
    return {speakerIndex, static_cast<int64_t>(std::round(startTime / frameDurationSeconds)),
            static_cast<int64_t>(std::round(endTime / frameDurationSeconds)), finalized, frameDurationSeconds};
}

void SortformerSegment::absorb(const SortformerSegment& other) {
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

void SortformerSegment::extendEnd(int64_t toFrame) {
    endFrame = std::max(endFrame, toFrame);
}

void SortformerSegment::extendStart(int64_t toFrame) {
    startFrame = std::min(startFrame, toFrame);
}

}  // namespace brenvo
