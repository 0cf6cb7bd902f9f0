/*
 * Turns recognition results, token timings and metrics into JSON and back, and derives the figures
 * computed from them. Scalar fields are read through strict helpers that check the JSON type
 * first, because the library's own get would cut 4.5 to 4. Each reader requires an object, then
 * fills the target field by field, so an exception midway leaves the earlier fields already
 * overwritten. Optional members are left out when unset, and on reading a missing key and a null
 * both mean unset.
 */
#include "BrenvoAudio/ASR/ASRResult.h"

#include "BrenvoAudio/ASR/FormatHelpers.h"
#include "Platform/Core/FloatRange.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace brenvo {

using detail::fixed;

namespace {

// Strict readers: a missing key throws out_of_range (403), a value of another JSON type throws
// type_error (302). Nothing is converted: true is not 1.0, 4.5 is not the integer 4.
[[noreturn]] void wrongType(const nlohmann::json& value, const char* key, const char* expected) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be ") + expected + " for key \"" + key + "\", but is " + value.type_name(), &value);
}

// Takes the value itself rather than its parent object, so that an optional field already looked
// up can pass through the same check.
double realValue(const nlohmann::json& value, const char* key) {
    if (!value.is_number()) wrongType(value, key, "a number");
    return value.get<double>();
}

// The lookup uses at() because it throws for a missing key, whereas operator[] on a const object
// has no defined result there.
double real(const nlohmann::json& json, const char* key) {
    return realValue(json.at(key), key);
}

// A number beyond the float range is refused (out_of_range 406), never converted.
float realFloatValue(const nlohmann::json& value, const char* key) {
    // The number is read as a double first so that its size can be judged before narrowing: 1e39
    // is a valid double but lies above the largest float, about 3.4e38.
    const auto narrowed = platform::floatInRange(realValue(value, key));
    if (!narrowed) {
        throw nlohmann::json::out_of_range::create(
            406, std::string("number for key \"") + key + "\" does not fit a 32-bit float", &value);
    }
    return *narrowed;
}

float realFloat(const nlohmann::json& json, const char* key) {
    return realFloatValue(json.at(key), key);
}

std::int64_t integer(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    // The unsigned case must come first: the parser stores non-negative whole numbers as unsigned,
    // and is_number_integer is true for those too. Read as signed, 2^63 would come out negative
    // instead of being refused.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongType(value, key, "a 64-bit signed integer");
        }
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // 3.0 is the integer 3 (a writer may print whole numbers so); 3.5 is not an integer.
        const double number = value.get<double>();
        // Converting a double outside the 64-bit range is undefined, so the limits stay a little
        // inside about 9.223e18. The exact maximum would not do as a bound, since it rounds up to
        // 2^63 as a double. Thus 3.0 passes, while 3.5 and 1e19 go on to the error.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18) {
            return static_cast<std::int64_t>(number);
        }
    }
    // Strings, booleans and null end here, as do fractions and floats that are too large.
    // wrongType does not return, so no value is needed after it.
    wrongType(value, key, "an integer");
}

std::string text(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    if (!value.is_string()) wrongType(value, key, "a string");
    return value.get<std::string>();
}

// Called before the first field is read, so that an array or a string is reported under the name
// of the type being read and not as trouble with one key.
void requireObject(const nlohmann::json& json, const char* type) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be an object for ") + type + ", but is " + json.type_name(), &json);
    }
}

}  // namespace

// These keys must stay in step with from_json below, which treats each of them as required.
void to_json(nlohmann::json& json, const TokenTiming& value) {
    json = nlohmann::json{{"token", value.token},
                          {"tokenId", value.tokenId},
                          {"startTime", value.startTime},
                          {"endTime", value.endTime},
                          {"confidence", value.confidence}};
}

void from_json(const nlohmann::json& json, TokenTiming& value) {
    requireObject(json, "TokenTiming");
    value.token = text(json, "token");
    value.tokenId = integer(json, "tokenId");
    value.startTime = real(json, "startTime");
    value.endTime = real(json, "endTime");
    value.confidence = realFloat(json, "confidence");
}

std::string ASRPerformanceMetrics::summary() const {
    std::string out = "Performance Metrics:\n";
    out += "- Preprocessor: " + fixed(preprocessorTime, 3) + "s\n";
    out += "- Encoder: " + fixed(encoderTime, 3) + "s\n";
    out += "- Decoder: " + fixed(decoderTime, 3) + "s\n";
    out += "- Total: " + fixed(totalProcessingTime, 3) + "s\n";
    out += "- RTFx: " + fixed(rtfx, 1) + "x real-time\n";
    out += "- Peak Memory: " + fixed(peakMemoryMB, 1) + " MB\n";
    // The percent sign belongs to the known case only, so an unset figure prints as plain N/A.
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
    requireObject(json, "ASRPerformanceMetrics");
    value.preprocessorTime = real(json, "preprocessorTime");
    value.encoderTime = real(json, "encoderTime");
    value.decoderTime = real(json, "decoderTime");
    value.totalProcessingTime = real(json, "totalProcessingTime");
    value.rtfx = realFloat(json, "rtfx");
    value.peakMemoryMB = realFloat(json, "peakMemoryMB");
    // The target may be a reused object, so the old figure is cleared first; otherwise it would
    // survive a missing key.
    value.gpuUtilization.reset();
    if (auto it = json.find("gpuUtilization"); it != json.end() && !it->is_null())
        value.gpuUtilization = realFloatValue(*it, "gpuUtilization");
}

// Both values are narrowed before dividing: 30 s of audio processed in 1.5 s gives 20.
float ASRResult::rtfx() const {
    return static_cast<float>(duration) / static_cast<float>(processingTime);
}

// The original stays as it is. Both lists are replaced even by nullopt, which clears them in the
// copy.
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
    // Timings and metrics are written by their own to_json overloads, so a change to their keys
    // changes this output too.
    if (value.tokenTimings) json["tokenTimings"] = *value.tokenTimings;
    if (value.performanceMetrics) json["performanceMetrics"] = *value.performanceMetrics;
    if (value.ctcDetectedTerms) json["ctcDetectedTerms"] = *value.ctcDetectedTerms;
    if (value.ctcAppliedTerms) json["ctcAppliedTerms"] = *value.ctcAppliedTerms;
}

void from_json(const nlohmann::json& json, ASRResult& value) {
    requireObject(json, "ASRResult");
    value.text = text(json, "text");
    value.confidence = realFloat(json, "confidence");
    value.duration = real(json, "duration");
    value.processingTime = real(json, "processingTime");
    // One lambda serves every optional member: T is the type inside the optional, and get<T>()
    // calls that type's from_json, so nested timings and metrics keep their strict checks. An
    // empty array gives a present but empty list, which is not the same as unset.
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
