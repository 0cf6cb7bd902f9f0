/*
 * The constructor stores its arguments as given and draws a new UUID, whereas copying a segment
 * copies its id too, so copies share one id.
 */
#include "BrenvoAudio/Diarizer/TimedSpeakerSegment.h"

#include "Platform/Core/PrivateFile.h"

namespace brenvo {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float start, float end,
                                         float quality)
    : id_(platform::makeUUID()),
      speakerId_(std::move(speakerId)),
      embedding_(std::move(embedding)),
      startTimeSeconds_(start),
      endTimeSeconds_(end),
      qualityScore_(quality) {}

}  // namespace brenvo
