#include "BrenvoAudio/ASR/ASRResult.h"

#include "BrenvoAudio/ASR/FormatHelpers.h"

#include <nlohmann/json.hpp>

namespace brenvo {

using detail::fixed;

void to_json(nlohmann::json& json, const TokenTiming& value) {
    json = nlohmann::json{{"token", value.token},
                          {"tokenId", value.tokenId},
                          {"startTime", value.startTime},
                          {"endTime", value.endTime},
                          {"confidence", value.confidence}};
}

void from_json(const nlohmann::json& json, TokenTiming& value) {
    json.at("token").get_to(value.token);
    json.at("tokenId").get_to(value.tokenId);
    json.at("startTime").get_to(value.startTime);
    json.at("endTime").get_to(value.endTime);
    json.at("confidence").get_to(value.confidence);
}

std::string ASRPerformanceMetrics::summary() const {
    std::string out = "Performance Metrics:\n";
    out += "- Preprocessor: " + fixed(preprocessorTime, 3) + "s\n";
    out += "- Encoder: " + fixed(encoderTime, 3) + "s\n";
    out += "- Decoder: " + fixed(decoderTime, 3) + "s\n";
    out += "- Total: " + fixed(totalProcessingTime, 3) + "s\n";
    out += "- RTFx: " + fixed(rtfx, 1) + "x real-time\n";
    out += "- Peak Memory: " + fixed(peakMemoryMB, 1) + " MB\n";
    out += "- GPU Utilization: " + (gpuUtilization ? fixed(*gpuUtilization, 1) + "%" : std::string("N/A"));
    return out;
}

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& value) {
    json = nlohmann::json{{"preprocessorTime", value.preprocessorTime},
                          {"encoderTime", value.encoderTime},
                          {"decoderTime", value.decoderTime},
                          {"totalProcessingTime", value.totalProcessingTime},
                          {"rtfx", value.rtfx},
                          {"peakMemoryMB", value.peakMemoryMB}};
    if (value.gpuUtilization) json["gpuUtilization"] = *value.gpuUtilization;
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& value) {
    json.at("preprocessorTime").get_to(value.preprocessorTime);
    json.at("encoderTime").get_to(value.encoderTime);
    json.at("decoderTime").get_to(value.decoderTime);
    json.at("totalProcessingTime").get_to(value.totalProcessingTime);
    json.at("rtfx").get_to(value.rtfx);
    json.at("peakMemoryMB").get_to(value.peakMemoryMB);
    value.gpuUtilization.reset();
    if (auto it = json.find("gpuUtilization"); it != json.end() && !it->is_null())
        value.gpuUtilization = it->get<float>();
}

float ASRResult::rtfx() const {
    return static_cast<float>(duration) / static_cast<float>(processingTime);
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

void to_json(nlohmann::json& json, const ASRResult& value) {
    json = nlohmann::json{{"text", value.text},
                          {"confidence", value.confidence},
                          {"duration", value.duration},
                          {"processingTime", value.processingTime}};
    if (value.tokenTimings) json["tokenTimings"] = *value.tokenTimings;
    if (value.performanceMetrics) json["performanceMetrics"] = *value.performanceMetrics;
    if (value.ctcDetectedTerms) json["ctcDetectedTerms"] = *value.ctcDetectedTerms;
    if (value.ctcAppliedTerms) json["ctcAppliedTerms"] = *value.ctcAppliedTerms;
}

void from_json(const nlohmann::json& json, ASRResult& value) {
    json.at("text").get_to(value.text);
    json.at("confidence").get_to(value.confidence);
    json.at("duration").get_to(value.duration);
    json.at("processingTime").get_to(value.processingTime);
    auto optionalField = [&json](const char* key, auto& field) {
        using T = typename std::decay_t<decltype(field)>::value_type;
        field.reset();
        if (auto it = json.find(key); it != json.end() && !it->is_null()) field = it->template get<T>();
    };
    optionalField("tokenTimings", value.tokenTimings);
    optionalField("performanceMetrics", value.performanceMetrics);
    optionalField("ctcDetectedTerms", value.ctcDetectedTerms);
    optionalField("ctcAppliedTerms", value.ctcAppliedTerms);
}

}  // namespace brenvo
