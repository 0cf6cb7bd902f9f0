#pragma once
// One voice the online diarizer has heard: its voiceprint (a unit-length embedding), a history of
// at most 50 per-segment embeddings, the speech time attributed to it and bookkeeping.
// Records are shared objects: the speaker table and its callers hold the same std::shared_ptr.
// Usage:
//   auto s = std::make_shared<brenvo::Speaker>("1", std::nullopt, embedding, 2.5f);
//   s->updateMainEmbedding(1.2f, next, platform::makeUUID(), 0.9f);
// Thread-safety: none; whoever shares a record serialises access (SpeakerManager does).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "BrenvoAudio/Diarizer/RawEmbedding.h"
#include "BrenvoAudio/Diarizer/SendableSpeaker.h"

namespace brenvo {

class Speaker {
public:
    static constexpr std::size_t maxRawEmbeddings = 50;

    /// id absent: a new upper-case UUID text; name absent: the id. The embedding is normalised, not
    /// validated. Dates absent: one construction time stamp for both.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration = 0, std::optional<SpeakerTime> createdAt = std::nullopt,
            std::optional<SpeakerTime> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string id;
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;
    int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;  // oldest first
    bool isPermanent = false;

    /// Adds the embedding to the history and blends it into the voiceprint; embeddings whose sum of
    /// squares is 0.01 or less are ignored.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding, const std::string& segmentId,
                             float alpha);
    /// Appends (evicting the oldest at 50) and recomputes the voiceprint; near-zero entries are ignored.
    void addRawEmbedding(const RawEmbedding& raw);
    /// The voiceprint becomes the normalised mean of the history entries of the first entry's length.
    void recalculateMainEmbedding();
    std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId);
    /// Takes in the other's history (newest 50 when over the limit), duration and update count.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
    SendableSpeaker toSendable() const { return SendableSpeaker(*this); }

    /// Keys in order: id, name, currentEmbedding, duration, createdAt, updatedAt, updateCount,
    /// rawEmbeddings, isPermanent. Reading requires all and restores them exactly; times a clock
    /// cannot hold and counts that are not 64-bit integers fail with json::out_of_range (406).
    /// Counts saturate at the top of their range on update and merge.
    nlohmann::ordered_json toJSON() const;
    static std::shared_ptr<Speaker> fromJSON(const nlohmann::json& json);

    /// Identity is the id alone.
    bool operator==(const Speaker& other) const { return id == other.id; }
};

using SpeakerPtr = std::shared_ptr<Speaker>;

}  // namespace brenvo

template <>
struct std::hash<brenvo::Speaker> {
    std::size_t operator()(const brenvo::Speaker& s) const noexcept { return std::hash<std::string>{}(s.id); }
};
