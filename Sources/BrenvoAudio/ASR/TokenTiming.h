#pragma once
// One recognised token with its text piece, id, span in seconds and probability.
// JSON keys are the field names; all five are required when decoding.
// Thread-safety: plain value.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace brenvo {

struct TokenTiming {
    std::string token;  // text piece as decoded; a word's first piece starts with a space
    std::int64_t tokenId = 0;
    double startTime = 0;  // seconds from the start of the recognised audio
    double endTime = 0;
    float confidence = 0;  // 0 … 1

    TokenTiming() = default;
    TokenTiming(std::string token, std::int64_t tokenId, double startTime, double endTime, float confidence)
        : token(std::move(token)), tokenId(tokenId), startTime(startTime), endTime(endTime), confidence(confidence) {}

    bool operator==(const TokenTiming&) const = default;
};

void to_json(nlohmann::json& json, const TokenTiming& value);
void from_json(const nlohmann::json& json, TokenTiming& value);

}  // namespace brenvo
