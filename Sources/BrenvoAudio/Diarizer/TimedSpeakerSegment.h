#pragma once
// One stretch of speech attributed to one speaker, in seconds from the start of the recording.
// Each segment gets a fresh random id when it is made.
// Thread-safety: immutable value.
#include <string>
#include <vector>

namespace brenvo {

class TimedSpeakerSegment {
public:
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    const std::string& id() const { return id_; }  // upper-case UUID text
    const std::string& speakerId() const { return speakerId_; }
    const std::vector<float>& embedding() const { return embedding_; }
    float startTimeSeconds() const { return startTimeSeconds_; }
    float endTimeSeconds() const { return endTimeSeconds_; }
    float qualityScore() const { return qualityScore_; }
    float durationSeconds() const { return endTimeSeconds_ - startTimeSeconds_; }

private:
    std::string id_;
    std::string speakerId_;
    std::vector<float> embedding_;
    float startTimeSeconds_;
    float endTimeSeconds_;
    float qualityScore_;
};

}  // namespace brenvo
