#pragma once
// The settings record and the small records inside it, with their JSON form in config.json.
//
//   kavel::app::AppConfig config;                          // every default
//   auto read = kavel::app::AppConfig::fromJSON(json);     // tolerant: one bad key → that default
//   nlohmann::json object = config.toJSON();               // sorted keys; API keys left out
//
// Reading never rejects a whole object for one bad key; only a value that is not a JSON object
// fails (`fromJSON` returns none). A bad entry of "custom_words" is skipped on its own, so one
// damaged word never replaces the user's dictionary with the default list.
// `BackendOption` and `CustomWord` are the runtime's records: the settings and the runtime share one
// definition of each.
// Thread-safety: plain values.
#include "KavelNativeApp/Runtime/BackendOption.h"
#include "KavelNativeApp/Runtime/CustomWord.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::app {

struct HotkeyConfig {
    uint16_t keyCode = 63;
    std::string label = "Fn";
    bool operator==(const HotkeyConfig&) const = default;

    /// The label of a modifier key code (54–63 except 57), none for any other code.
    static std::optional<std::string> labelFor(uint16_t keyCode);
    /// What the views show for the key: the name of the key an X11 user presses for the code
    /// ("Menu" for 63, "Left Super" for 55, "Left Alt" for 58, …); the stored label for any other
    /// code. The stored label itself never changes.
    std::string shownLabel() const;
    /// The same for a stored label alone (the label of one of the codes, else the label itself).
    static std::string shownLabel(std::string_view label);
    /// Whether the settings keep the key as it is: they store the default key (Fn) in place of a
    /// "Left Cmd" (55), so that key can never be the dictation key.
    bool keptBySettings() const { return !(keyCode == 55 && label == "Left Cmd"); }
};

struct WindowFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowFrame&) const = default;
};

/// A screen point; `indicator_origin` holds the indicator's centre in it.
struct CGPointCodable {
    double x = 0, y = 0;
    bool operator==(const CGPointCodable&) const = default;
};

struct MeetingSummaryBackendOption {
    std::string backend;
    std::string label;
    bool operator==(const MeetingSummaryBackendOption&) const = default;

    /// "openai", "openrouter", "chatgpt", in that order.
    static const std::vector<MeetingSummaryBackendOption>& options();
    /// The option whose id equals `id` exactly, else "openai".
    static MeetingSummaryBackendOption resolve(std::string_view id);
};

struct AppConfig {
    /// One case per field, in declared order; `keyName` is the JSON key.
    enum class CodingKeys {
        dictationHotkey,
        sttBackend,
        sttModel,
        multilingualTranscription,
        meetingSummaryBackend,
        whisperModel,
        idleTimeout,
        autoRecordMeetings,
        showMeetingDetectionNotification,
        darkMode,
        enableDoubleTapDictation,
        launchAtLogin,
        autoPaste,
        openDashboardOnLaunch,
        showFloatingIndicator,
        hideFloatingIndicatorWhenIdle,
        maxHoldDurationSeconds,
        dashboardWindowFrame,
        indicatorOrigin,
        openAIAPIKey,
        openRouterAPIKey,
        openAIModel,
        openRouterModel,
        chatGPTModel,
        summaryModel,
        meetingSummaryModel,
        hasCompletedOnboarding,
        userName,
        customWords,
    };
    static constexpr size_t keyCount = 29;
    static const std::array<CodingKeys, keyCount>& allKeys();
    static std::string_view keyName(CodingKeys key);
    static std::optional<CodingKeys> codingKey(std::string_view jsonKey);

    HotkeyConfig dictationHotkey;
    // The offered backend, so that a file without these keys is already normalised.
    std::string sttBackend = "whisper";
    std::string sttModel = "ggml-small.en";
    bool multilingualTranscription = false;
    std::string meetingSummaryBackend = "openai";
    std::string whisperModel = "BrenvoInference/parakeet-tdt-0.6b-v3-coreml";
    double idleTimeout = 120.0;
    bool autoRecordMeetings = false;
    bool showMeetingDetectionNotification = false;
    bool darkMode = false;
    bool enableDoubleTapDictation = true;
    bool launchAtLogin = false;
    bool autoPaste = true;
    bool openDashboardOnLaunch = true;
    bool showFloatingIndicator = true;
    bool hideFloatingIndicatorWhenIdle = false;
    double maxHoldDurationSeconds = 90.0;
    std::optional<WindowFrame> dashboardWindowFrame;
    std::optional<CGPointCodable> indicatorOrigin;
    std::string openAIAPIKey;
    std::string openRouterAPIKey;
    std::string openAIModel;
    std::string openRouterModel;
    std::string chatGPTModel;
    std::string summaryModel;
    std::string meetingSummaryModel;
    bool hasCompletedOnboarding = false;
    std::string userName;
    std::vector<CustomWord> customWords = {CustomWord::make("cavel", "kavel")};

    /// Tolerant reading of one JSON object; none when `value` is not an object.
    static std::optional<AppConfig> fromJSON(const nlohmann::json& value);
    /// The object written to config.json: every field except absent optionals and the two API keys.
    nlohmann::json toJSON() const;
    /// The JSON value of one field as `toJSON` writes it (null for an absent optional; the API keys
    /// as strings, although `toJSON` leaves them out).
    nlohmann::json jsonValue(CodingKeys key) const;
    /// Reads one field from a JSON value (as `fromJSON` does); false leaves the field unchanged.
    bool setJSONValue(CodingKeys key, const nlohmann::json& value);
};

}  // namespace kavel::app
