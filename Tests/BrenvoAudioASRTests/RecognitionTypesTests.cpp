/*
 * Pins down the value types that recognition exchanges with its callers: configuration defaults
 * and validation, error texts, derived figures, printed summaries and the JSON form of results.
 * Decoding gets the most attention, because it is stricter than the JSON library's own
 * conversions. Wrong types and numbers too large for a float are refused with the library's
 * exceptions, while unknown keys are ignored. Error messages are compared in full, so a change of
 * wording has to be made here too.
 */
#include "BrenvoAudio/ASR/ASRConfig.h"
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/ASRResult.h"
#include "BrenvoAudio/Shared/ASRConstants.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace brenvo {
namespace {

TEST(ASRConstantsTest, EncoderFramesRoundUp) {
    // A frame covers 1,280 samples and a partial frame counts as one: 1,281 samples need 2 frames,
    // and 240,000 / 1,280 = 187.5 gives 188.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}};
    for (auto [samples, frames] : cases) EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
}

TEST(ASRConfigTest, DefaultsAreTheDocumentedOnes) {
    ASRConfig config = ASRConfig::defaultConfig();
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_TRUE(config.streamingEnabled);
    // At 16,000 samples a second this is 30 seconds of audio.
    EXPECT_EQ(config.streamingThreshold, 480000);
    EXPECT_EQ(config.tdtConfig.blankId, 8192);
    EXPECT_EQ(config.tdtConfig.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(config.tdtConfig.maxSymbolsPerStep, 10);
    EXPECT_EQ(config.tdtConfig.maxTokensPerChunk, 150);
    EXPECT_EQ(config.tdtConfig.consecutiveBlankLimit, 5);
    EXPECT_EQ(config.tdtConfig.boundarySearchFrames, 20);
    config.tdtConfig.blankId = 1;  // a copy: the shared default is untouched
    EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig.blankId, 8192);
}

TEST(ASRErrorTest, DescriptionsAreExact) {
    EXPECT_STREQ(ASRError::unsupportedPlatform("x").what(), "x");
    // An empty detail keeps the prefix with its trailing space; nothing is trimmed.
    EXPECT_STREQ(ASRError::processingFailed("").what(), "ASR processing failed: ");
    EXPECT_STREQ(ASRError::streamingConversionFailed("bad").what(), "Streaming audio conversion failed: bad");
    EXPECT_STREQ(ASRError::fileAccessFailed("/a/b.wav", "gone").what(),
                 "Failed to access audio file at /a/b.wav: gone");
    EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::invalidAudioData().what(),
                 "Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
    EXPECT_STREQ(ASRError::modelLoadFailed().what(), "Failed to load Parakeet CoreML models.");
    EXPECT_STREQ(ASRError::modelCompilationFailed().what(), "CoreML model compilation failed after recovery attempts.");
    EXPECT_EQ(ASRError::invalidAudioData().errorCase(), ASRError::Case::invalidAudioData);
}

TEST(ASRResultTest, RtfxDividesAsFloats) {
    // Duration is the third argument and processing time the fourth, so 10 s handled in 0.5 s is
    // 20 times real time.
    EXPECT_FLOAT_EQ(ASRResult("", 0, 10, 0.5).rtfx(), 20.0f);
    // A zero processing time is not treated specially: floating-point division gives infinity, and
    // 0 / 0 gives NaN. NaN is unequal even to itself, hence the isnan check.
    EXPECT_EQ(ASRResult("", 0, 10, 0).rtfx(), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(ASRResult("", 0, 0, 0).rtfx()));
}

TEST(ASRPerformanceMetricsTest, SummaryFormatsFixedPoint) {
    ASRPerformanceMetrics metrics{0.1234, 0.5, 0.25, 1.0, 12.34f, 512.0f, std::nullopt};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 0.500s\n- Decoder: 0.250s\n"
              "- Total: 1.000s\n- RTFx: 12.3x real-time\n- Peak Memory: 512.0 MB\n- GPU Utilization: N/A");
    metrics.gpuUtilization = 7.26f;
    // 7.26 is rounded to one decimal. Matching the end of the string also shows that no line break
    // follows the last entry.
    EXPECT_TRUE(metrics.summary().ends_with("- GPU Utilization: 7.3%"));
}

TEST(ASRResultTest, JsonRoundTripsAndOmitsAbsentFields) {
    ASRResult result("hi there", 0.75f, 2.0, 0.25, std::vector<TokenTiming>{{" hi", 5, 0.0, 0.08, 0.5f}});
    nlohmann::json json = result;
    // Absent optional fields are left out rather than written as null.
    EXPECT_FALSE(json.contains("performanceMetrics"));
    EXPECT_FALSE(json.contains("ctcAppliedTerms"));
    EXPECT_EQ(json["tokenTimings"][0]["tokenId"], 5);
    EXPECT_EQ(json.get<ASRResult>(), result);

    ASRPerformanceMetrics metrics{1, 2, 3, 4, 5, 6, std::nullopt};
    result.performanceMetrics = metrics;
    result.ctcDetectedTerms = std::vector<std::string>{"Kavel"};
    json = result;
    // The omission applies inside the nested metrics as well, and reading them back must still
    // give an equal object.
    EXPECT_FALSE(json["performanceMetrics"].contains("gpuUtilization"));
    EXPECT_EQ(json.get<ASRResult>(), result);
}

TEST(ASRResultTest, DecodingRequiresTheFourCoreKeys) {
    auto json = nlohmann::json::parse(R"({"text":"a","confidence":0.5,"duration":1,"processingTime":2,"extra":1})");
    // The optional keys are missing and an unknown one is present; neither prevents decoding.
    ASRResult decoded = json.get<ASRResult>();
    EXPECT_FALSE(decoded.tokenTimings.has_value());
    json.erase("confidence");
    EXPECT_THROW(json.get<ASRResult>(), nlohmann::json::exception);
    auto wrongType = nlohmann::json::parse(R"({"token":"a","tokenId":"x","startTime":0,"endTime":1,"confidence":1})");
    EXPECT_THROW(wrongType.get<TokenTiming>(), nlohmann::json::exception);
}

TEST(ASRResultTest, DecodingAWrongTypeIsATypeMismatchNeverAConversion) {
    const auto timing = nlohmann::json::parse(R"({"token":"a","tokenId":4,"startTime":0,"endTime":1,"confidence":1})");
    EXPECT_EQ(timing.get<TokenTiming>().tokenId, 4);
    // A whole number written as a float is accepted for an integer field, since nothing is lost.
    // The 4.5 below is refused, where the library's plain conversion would cut it to 4.
    EXPECT_EQ(nlohmann::json::parse(R"({"token":"a","tokenId":4.0,"startTime":0,"endTime":1,"confidence":1})")
                  .get<TokenTiming>()
                  .tokenId,
              4);
    struct Case {
        const char* key;
        nlohmann::json value;
    };
    // The cases cover a boolean as a number, a fraction, digits in a string, null, a number as
    // text and an array. 18446744073709551615 is the largest unsigned 64-bit value and does not
    // fit a signed id.
    for (const Case& c :
         {Case{"confidence", true}, Case{"tokenId", 4.5}, Case{"tokenId", "4"}, Case{"tokenId", 18446744073709551615u},
          Case{"startTime", nullptr}, Case{"token", 3}, Case{"endTime", nlohmann::json::array()}}) {
        // Each case starts from the valid object, so the replaced field is the sole reason for a
        // failure.
        nlohmann::json json = timing;
        json[c.key] = c.value;
        try {
            (void)json.get<TokenTiming>();
            ADD_FAILURE() << c.key << " = " << c.value.dump() << " decoded";
        } catch (const nlohmann::json::type_error& error) {
            // 302 is the library's code for a value of the wrong type. Checking it shows that the
            // refusal looks the same to callers as one raised by the library.
            EXPECT_EQ(error.id, 302) << c.key;
        }
    }
    auto result = nlohmann::json::parse(R"({"text":"a","confidence":false,"duration":1,"processingTime":2})");
    EXPECT_THROW(result.get<ASRResult>(), nlohmann::json::type_error);
    // The outer fields are valid here; the boolean sits inside the metrics, so strict reading has
    // to reach nested objects.
    result = nlohmann::json::parse(R"({"text":"a","confidence":1,"duration":1,"processingTime":2,
        "performanceMetrics":{"preprocessorTime":1,"encoderTime":1,"decoderTime":1,"totalProcessingTime":true,
        "rtfx":1,"peakMemoryMB":1}})");
    EXPECT_THROW(result.get<ASRResult>(), nlohmann::json::type_error);
}

TEST(ASRResultTest, DecodingRefusesNumbersBeyondTheFloatRange) {
    const auto timing = nlohmann::json::parse(R"({"token":"a","tokenId":4,"startTime":0,"endTime":1,"confidence":1})");
    const auto result = nlohmann::json::parse(R"({"text":"a","confidence":1,"duration":1,"processingTime":2,
        "performanceMetrics":{"preprocessorTime":1,"encoderTime":1,"decoderTime":1,"totalProcessingTime":1,
        "rtfx":1,"peakMemoryMB":1,"gpuUtilization":1}})");
    struct Case {
        // A JSON pointer reaches top-level and nested fields in the same way, so one loop serves
        // both.
        nlohmann::json::json_pointer field;
        double value;
    };
    // The largest finite float is about 3.4028e38, so -3.5e38 and 1e39 lie just outside it. A
    // plain narrowing conversion would not give a usable value for such numbers.
    const Case cases[] = {{"/confidence"_json_pointer, 1e300},
                          {"/confidence"_json_pointer, -3.5e38},
                          {"/performanceMetrics/rtfx"_json_pointer, 1e39},
                          {"/performanceMetrics/peakMemoryMB"_json_pointer, 1e300},
                          {"/performanceMetrics/gpuUtilization"_json_pointer, -1e300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.to_string());
        nlohmann::json json = result;
        json[c.field] = c.value;
        try {
            (void)json.get<ASRResult>();
            ADD_FAILURE() << "decoded";
        } catch (const nlohmann::json::out_of_range& error) {
            // 406 is the library's code for a number out of range, distinct from the 302 used for
            // a wrong type.
            EXPECT_EQ(error.id, 406);
        }
        // Confidence is the one field in the table that a token timing also has, so those cases
        // are repeated for that type.
        if (c.field == "/confidence"_json_pointer) {
            nlohmann::json token = timing;
            token[c.field] = c.value;
            EXPECT_THROW((void)token.get<TokenTiming>(), nlohmann::json::out_of_range);
        }
    }
    // The largest float itself still decodes.
    nlohmann::json json = result;
    json["confidence"] = 3.4028234663852886e38;
    EXPECT_EQ(json.get<ASRResult>().confidence, std::numeric_limits<float>::max());
}

TEST(ASRResultTest, WithRescoringReplacesTextAndTermsOnly) {
    ASRResult result("old", 0.9f, 3, 1, std::vector<TokenTiming>{{" old", 1, 0, 0.08, 0.9f}}, std::nullopt,
                     std::vector<std::string>{"a"}, std::vector<std::string>{"b"});
    // Passing no terms clears the old lists instead of keeping them. The timings stay as they
    // were, so they still describe the tokens of the original text.
    ASRResult rescored = result.withRescoring("new", std::nullopt, std::nullopt);
    EXPECT_EQ(rescored.text, "new");
    EXPECT_FALSE(rescored.ctcDetectedTerms || rescored.ctcAppliedTerms);
    EXPECT_EQ(rescored.tokenTimings, result.tokenTimings);
    EXPECT_EQ(rescored.confidence, result.confidence);
}

TEST(ASRConfigTest, ValidationNamesTheField) {
    EXPECT_NO_THROW(ASRConfig::defaultConfig().validate());
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(ASRConfig&);
        const char* field;
    };
    for (const Case& c : {Case{[](ASRConfig& x) { x.sampleRate = 0; }, "sampleRate"},
                          Case{[](ASRConfig& x) { x.streamingThreshold = -1; }, "streamingThreshold"},
                          Case{[](ASRConfig& x) { x.tdtConfig.durationBins.clear(); }, "tdtConfig.durationBins"},
                          Case{[](ASRConfig& x) {
                                   // The first bin is valid, so this catches a check that looks at
                                   // the first entry alone.
                                   x.tdtConfig.durationBins = {0, -1};
                               },
                               "tdtConfig.durationBins"},
                          Case{[](ASRConfig& x) { x.tdtConfig.maxSymbolsPerStep = -1; }, "tdtConfig.maxSymbolsPerStep"},
                          Case{[](ASRConfig& x) { x.tdtConfig.blankId = -2; }, "tdtConfig.blankId"}}) {
        // A fresh configuration for each case keeps one spoiled field from hiding the next.
        ASRConfig config = ASRConfig::defaultConfig();
        c.spoil(config);
        try {
            config.validate();
            ADD_FAILURE() << c.field;
        } catch (const std::invalid_argument& error) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: for a sample rate of 0 the message must begin with "ASRConfig.sampleRate must
            // be".
            EXPECT_EQ(std::string(error.what()).rfind(std::string("ASRConfig.") + c.field + " must be", 0), 0u)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace brenvo
