#pragma once
// An immutable copy of a Speaker with an integer id, safe to hand to other threads.
// Usage: brenvo::SendableSpeaker copy = speaker.toSendable(); copy.label();
// Thread-safety: immutable value.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BrenvoAudio/Diarizer/RawEmbedding.h"

namespace brenvo {

class Speaker;

struct SendableSpeaker {
    int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;

    SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerTime createdAt, SpeakerTime updatedAt);
    /// The id text read as a decimal integer, else the absolute value of a hash of the text
    /// (stable within one process only).
    explicit SendableSpeaker(const Speaker& speaker);

    /// The name, or "Speaker #<id>" when the name is empty.
    std::string label() const;

    /// Equal when id and name are equal (hashing uses the id alone).
    bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

}  // namespace brenvo

template <>
struct std::hash<brenvo::SendableSpeaker> {
    std::size_t operator()(const brenvo::SendableSpeaker& s) const noexcept { return std::hash<int64_t>{}(s.id); }
};
