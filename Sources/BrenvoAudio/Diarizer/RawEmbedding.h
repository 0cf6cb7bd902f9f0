#pragma once
// One entry of a speaker's embedding history: the segment it came from, its unit-length
// embedding and when it was taken.
// Usage: brenvo::RawEmbedding entry(platform::makeUUID(), embedding, std::chrono::system_clock::now());
// Thread-safety: a plain value.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brenvo {

using SpeakerTime = std::chrono::system_clock::time_point;

struct RawEmbedding {
    std::string segmentId;         // upper-case canonical UUID text
    std::vector<float> embedding;  // normalised by the constructor
    SpeakerTime timestamp;

    /// Stores the embedding passed through l2Normalize.
    RawEmbedding(std::string segmentId, const std::vector<float>& embedding, SpeakerTime timestamp);
    /// Stores the values exactly as given (used when reading a stored record).
    static RawEmbedding stored(std::string segmentId, std::vector<float> embedding, SpeakerTime timestamp);

    bool operator==(const RawEmbedding&) const = default;

private:
    RawEmbedding() = default;
};

/// Dates are written as seconds since 1970-01-01 UTC (a JSON number).
double secondsSince1970(SpeakerTime time);
SpeakerTime timeFromSecondsSince1970(double seconds);

/// Keys "segmentId", "embedding", "timestamp", in that order; all required on reading.
void to_json(nlohmann::json& json, const RawEmbedding& raw);
void to_json(nlohmann::ordered_json& json, const RawEmbedding& raw);
RawEmbedding rawEmbeddingFromJSON(const nlohmann::json& json);

}  // namespace brenvo
