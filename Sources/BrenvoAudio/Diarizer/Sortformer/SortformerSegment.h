#pragma once
// One speaker turn on the Sortformer frame grid (80 ms frames): slot, start frame, end frame
// (exclusive) and whether the timeline has confirmed it. Every segment gets a fresh id.
//
//   brenvo::SortformerSegment s(2, 10, 20, true);
//   s.startTime();      // 0.8 s
//   s.speakerLabel();   // "Speaker 2"
// Thread-safety: a value.
#include <cstdint>
#include <string>

namespace brenvo {

class SortformerSegment {
public:
    int64_t speakerIndex = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    bool isFinalized = false;

    SortformerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized = false,
                      float frameDurationSeconds = 0.08f);
    /// Times in seconds, each rounded to the nearest frame (halves away from zero).
    static SortformerSegment fromTimes(int64_t speakerIndex, float startTime, float endTime, bool finalized = false,
                                       float frameDurationSeconds = 0.08f);

    const std::string& id() const { return id_; }
    float frameDurationSeconds() const { return frameDurationSeconds_; }

    float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    float duration() const { return frameDurationSeconds_ * static_cast<float>(endFrame - startFrame); }
    int64_t length() const { return endFrame - startFrame; }
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    /// Touching segments overlap.
    bool overlaps(const SortformerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    void absorb(const SortformerSegment& other);
    void extendEnd(int64_t toFrame);
    void extendStart(int64_t toFrame);

    bool operator==(const SortformerSegment&) const = default;

private:
    std::string id_;
    float frameDurationSeconds_ = 0.08f;
};

}  // namespace brenvo
