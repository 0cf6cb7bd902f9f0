/*
 * Turns the settings record into JSON and back, one key at a time, and gives hotkey codes their
 * display names. Reading walks the key list, looks up each key's JSON name and passes the value to
 * a typed reader that yields none on a mismatch, so the field keeps its earlier value. Writing
 * walks the same list and turns each field into JSON, leaving out the two API keys. The key enum,
 * the name table and the two switches must stay in step, because the table is indexed by enum
 * position.
 */
#include "KavelNativeApp/Controller/Models.h"

#include <cctype>
#include <cmath>

namespace kavel::app {
namespace {

using json = nlohmann::json;

// No coercion: 1 or "true" yields none, so the setting stays as it was.
std::optional<bool> readBool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::nullopt;
}
std::optional<std::string> readString(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}
std::optional<double> readDouble(const json& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}
// The library reports unsigned numbers as integers too, so the unsigned branch has to come first.
// There 9223372036854775808, one above INT64_MAX, yields none, where a plain conversion would wrap
// to a negative number.
std::optional<int64_t> readInteger(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        // JSON writers may emit 58.0 for 58; an exact whole number is still that integer.
        double d = v.get<double>();
        // The 9.0e15 bound lies just under 2^53 (about 9.007e15), below which a double holds each
        // whole number exactly, and it also keeps the cast within int64_t. So 58.0 gives 58, while
        // 58.5, infinity and NaN give none.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

// Canonical 8-4-4-4-12 hexadecimal text in either case, returned upper-case.
std::optional<std::string> canonicalUUID(const std::string& text) {
    // 32 hexadecimal digits plus 4 dashes make 36 characters, so braces or surrounding spaces are
    // refused here.
    if (text.size() != 36) return std::nullopt;
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        // Each dash follows a group: 8, then 8+1+4 = 13, then 18, then 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            if (out[i] != '-') return std::nullopt;
            continue;
        }
        // The cast matters because isxdigit and toupper are undefined for negative values, which
        // bytes above 0x7F become where char is signed.
        if (!std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    }
    return out;
}

std::optional<HotkeyConfig> readHotkey(const json& v) {
    // The presence checks must precede the lookups below: operator[] on a const JSON object is
    // undefined for a missing key.
    if (!v.is_object() || !v.contains("keyCode") || !v.contains("label")) return std::nullopt;
    auto code = readInteger(v["keyCode"]);
    auto label = readString(v["label"]);
    // The range is tested before narrowing to 16 bits. Otherwise 65599 would wrap to 63 and
    // silently become the Fn key. The label is not compared with the code.
    if (!code || *code < 0 || *code > 65535 || !label) return std::nullopt;
    return HotkeyConfig{static_cast<uint16_t>(*code), *label};
}

// Yields none for a missing or mistyped id or word, or an id that is not a UUID, and the caller
// then drops just this entry.
std::optional<CustomWord> readCustomWord(const json& v) {
    if (!v.is_object() || !v.contains("id") || !v.contains("word")) return std::nullopt;
    auto idText = readString(v["id"]);
    auto word = readString(v["word"]);
    if (!idText || !word) return std::nullopt;
    auto id = canonicalUUID(*idText);
    if (!id) return std::nullopt;
    CustomWord result{*id, *word, std::nullopt};
    // A missing replacement and a null one both mean that there is none, but one of another type,
    // such as a number, rejects the whole entry.
    if (v.contains("replacement") && !v["replacement"].is_null()) {
        auto replacement = readString(v["replacement"]);
        if (!replacement) return std::nullopt;
        result.replacement = *replacement;
    }
    return result;
}

std::optional<WindowFrame> readWindowFrame(const json& v) {
    if (!v.is_object()) return std::nullopt;
    WindowFrame f;
    // Pairs each JSON name with the address of its field, so one loop fills the frame. All four
    // numbers are required, and a missing one discards those already read.
    for (auto [name, field] : {std::pair{"x", &f.x}, {"y", &f.y}, {"width", &f.width}, {"height", &f.height}}) {
        if (!v.contains(name)) return std::nullopt;
        auto number = readDouble(v[name]);
        if (!number) return std::nullopt;
        *field = *number;
    }
    return f;
}

std::optional<CGPointCodable> readPoint(const json& v) {
    // A point may be an array or an object. In the array form, elements after the second are
    // ignored, so [12, 34, 5] gives x 12 and y 34. jsonValue writes the object form, so a point
    // read from an array is saved as an object.
    if (v.is_array()) {
        if (v.size() < 2) return std::nullopt;
        auto x = readDouble(v[0]);
        auto y = readDouble(v[1]);
        if (!x || !y) return std::nullopt;
        return CGPointCodable{*x, *y};
    }
    if (!v.is_object() || !v.contains("x") || !v.contains("y")) return std::nullopt;
    auto x = readDouble(v["x"]);
    auto y = readDouble(v["y"]);
    if (!x || !y) return std::nullopt;
    return CGPointCodable{*x, *y};
}

json customWordJSON(const CustomWord& w) {
    json o = {{"id", w.id}, {"word", w.word}};
    // The key is left out when there is no replacement, which readCustomWord reads back as none.
    if (w.replacement) o["replacement"] = *w.replacement;
    return o;
}

// Writes the field only after the reader has succeeded. This is how setJSONValue can promise that
// a false result leaves the old value in place.
template <typename T, typename Reader>
bool assign(T& field, const json& value, Reader reader) {
    auto read = reader(value);
    if (!read) return false;
    field = std::move(*read);
    return true;
}

}  // namespace

// These strings double as lookup keys: shownLabel compares stored labels with them, and
// keptBySettings tests for "Left Cmd". Changing one would stop labels already saved in settings
// from being recognised.
std::optional<std::string> HotkeyConfig::labelFor(uint16_t keyCode) {
    switch (keyCode) {
        case 54:
            return "Right Cmd";
        case 55:
            return "Left Cmd";
        case 56:
            return "Left Shift";
        case 58:
            return "Left Option";
        case 59:
            return "Left Ctrl";
        case 60:
            return "Right Shift";
        case 61:
            return "Right Option";
        case 62:
            return "Right Ctrl";
        case 63:
            return "Fn";
        default:
            return std::nullopt;
    }
}

namespace {

// Codes 54–63 are the platform's modifier codes; on X11 they come from these keys (see the key
// source of the desktop layer): Fn does not reach X11 programs, so 63 is served by the Menu key.
std::optional<std::string_view> x11KeyName(uint16_t keyCode) {
    // Covers the same codes as labelFor. A code handled there but not here would show its stored
    // label instead of an X11 key name. The returned views point at string literals, so they stay
    // valid.
    switch (keyCode) {
        case 54:
            return "Right Super";
        case 55:
            return "Left Super";
        case 56:
            return "Left Shift";
        case 58:
            return "Left Alt";
        case 59:
            return "Left Ctrl";
        case 60:
            return "Right Shift";
        case 61:
            return "Right Alt";
        case 62:
            return "Right Ctrl";
        case 63:
            return "Menu";
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string HotkeyConfig::shownLabel() const {
    // The code decides first and the stored label is the fallback: code 63 shows "Menu" even if
    // its label says "Fn", while code 0 with label "A" shows "A".
    return std::string(x11KeyName(keyCode).value_or(label));
}

std::string HotkeyConfig::shownLabel(std::string_view label) {
    // Works back from the label to its code, then uses the member overload: "Fn" matches 63 and
    // becomes "Menu", "Right Cmd" matches 54 and becomes "Right Super". Code 57 has no label, and
    // an empty optional never equals a text, so it is passed over.
    for (uint16_t code = 54; code <= 63; ++code)
        if (labelFor(code) == label) return HotkeyConfig{code, std::string(label)}.shownLabel();
    return std::string(label);
}

const std::vector<MeetingSummaryBackendOption>& MeetingSummaryBackendOption::options() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<MeetingSummaryBackendOption> list = {
        {"openai", "OpenAI"}, {"openrouter", "OpenRouter"}, {"chatgpt", "ChatGPT"}};
    return list;
}

MeetingSummaryBackendOption MeetingSummaryBackendOption::resolve(std::string_view id) {
    for (const auto& option : options())
        if (option.backend == id) return option;
    // The fallback is whichever entry comes first, so reordering the list changes the default. The
    // match is case-sensitive: "OpenAI" is no id and arrives here.
    return options().front();
}

const std::array<AppConfig::CodingKeys, AppConfig::keyCount>& AppConfig::allKeys() {
    static const std::array<CodingKeys, keyCount> keys = [] {
        std::array<CodingKeys, keyCount> k{};
        // Relies on the enumerators running from 0 without gaps and on keyCount equalling their
        // number. A key added without raising keyCount would be missing from this list, and so
        // neither loaded nor saved.
        for (size_t i = 0; i < keyCount; ++i) k[i] = static_cast<CodingKeys>(i);
        return k;
    }();
    return keys;
}

std::string_view AppConfig::keyName(CodingKeys key) {
    // Entries stand in enum order: idleTimeout has value 6 and finds "idle_timeout" at index 6.
    // Swapping two entries would load and save each setting under the other's name. Too few
    // entries would still compile, leaving empty names at the end.
    static constexpr std::array<std::string_view, keyCount> names = {
        "dictation_hotkey",
        "stt_backend",
        "stt_model",
        "multilingual_transcription",
        "meeting_summary_backend",
        "whisper_model",
        "idle_timeout",
        "auto_record_meetings",
        "show_meeting_detection_notification",
        "dark_mode",
        "enable_double_tap_dictation",
        "launch_at_login",
        "auto_paste",
        "open_dashboard_on_launch",
        "show_floating_indicator",
        "hide_floating_indicator_when_idle",
        "max_hold_duration_seconds",
        "dashboard_window_frame",
        "indicator_origin",
        "openai_api_key",
        "openrouter_api_key",
        "openai_model",
        "openrouter_model",
        "chatgpt_model",
        "summary_model",
        "meeting_summary_model",
        "has_completed_onboarding",
        "user_name",
        "custom_words",
    };
    return names[static_cast<size_t>(key)];
}

std::optional<AppConfig::CodingKeys> AppConfig::codingKey(std::string_view jsonKey) {
    // The comparison is exact, so an unknown name or one in different case yields none.
    for (CodingKeys key : allKeys())
        if (keyName(key) == jsonKey) return key;
    return std::nullopt;
}

// Picks the reader that fits the field's type. Null is refused for each key, so an optional field
// that has been set cannot be cleared through this method.
bool AppConfig::setJSONValue(CodingKeys key, const json& v) {
    using K = CodingKeys;
    switch (key) {
        case K::dictationHotkey:
            return assign(dictationHotkey, v, readHotkey);
        case K::sttBackend:
            return assign(sttBackend, v, readString);
        case K::sttModel:
            return assign(sttModel, v, readString);
        case K::multilingualTranscription:
            return assign(multilingualTranscription, v, readBool);
        case K::meetingSummaryBackend:
            return assign(meetingSummaryBackend, v, readString);
        case K::whisperModel:
            return assign(whisperModel, v, readString);
        case K::idleTimeout:
            return assign(idleTimeout, v, readDouble);
        case K::autoRecordMeetings:
            return assign(autoRecordMeetings, v, readBool);
        case K::showMeetingDetectionNotification:
            return assign(showMeetingDetectionNotification, v, readBool);
        case K::darkMode:
            return assign(darkMode, v, readBool);
        case K::enableDoubleTapDictation:
            return assign(enableDoubleTapDictation, v, readBool);
        case K::launchAtLogin:
            return assign(launchAtLogin, v, readBool);
        case K::autoPaste:
            return assign(autoPaste, v, readBool);
        case K::openDashboardOnLaunch:
            return assign(openDashboardOnLaunch, v, readBool);
        case K::showFloatingIndicator:
            return assign(showFloatingIndicator, v, readBool);
        case K::hideFloatingIndicatorWhenIdle:
            return assign(hideFloatingIndicatorWhenIdle, v, readBool);
        case K::maxHoldDurationSeconds:
            return assign(maxHoldDurationSeconds, v, readDouble);
        case K::dashboardWindowFrame: {
            // A frame lacking one of its numbers returns false, and the earlier frame, if there
            // was one, stays.
            auto frame = readWindowFrame(v);
            if (!frame) return false;
            dashboardWindowFrame = *frame;
            return true;
        }
        case K::indicatorOrigin: {
            auto point = readPoint(v);
            if (!point) return false;
            indicatorOrigin = *point;
            return true;
        }
        case K::openAIAPIKey:
            return assign(openAIAPIKey, v, readString);
        case K::openRouterAPIKey:
            return assign(openRouterAPIKey, v, readString);
        case K::openAIModel:
            return assign(openAIModel, v, readString);
        case K::openRouterModel:
            return assign(openRouterModel, v, readString);
        case K::chatGPTModel:
            return assign(chatGPTModel, v, readString);
        case K::summaryModel:
            return assign(summaryModel, v, readString);
        case K::meetingSummaryModel:
            return assign(meetingSummaryModel, v, readString);
        case K::hasCompletedOnboarding:
            return assign(hasCompletedOnboarding, v, readBool);
        case K::userName:
            return assign(userName, v, readString);
        case K::customWords: {
            if (!v.is_array()) return false;
            std::vector<CustomWord> words;
            // A damaged entry is skipped alone: the rest of the user's dictionary survives.
            for (const json& entry : v)
                if (auto word = readCustomWord(entry)) words.push_back(std::move(*word));
            // Replaces the whole list rather than merging. An empty array therefore removes the
            // default word too, which lets a user keep an empty dictionary.
            customWords = std::move(words);
            return true;
        }
    }
    // Reached only with a value outside the enum. The switch has no default label, so compilers
    // that warn about unhandled enum cases can point out a forgotten key.
    return false;
}

json AppConfig::jsonValue(CodingKeys key) const {
    using K = CodingKeys;
    switch (key) {
        case K::dictationHotkey:
            return {{"keyCode", dictationHotkey.keyCode}, {"label", dictationHotkey.label}};
        case K::sttBackend:
            return sttBackend;
        case K::sttModel:
            return sttModel;
        case K::multilingualTranscription:
            return multilingualTranscription;
        case K::meetingSummaryBackend:
            return meetingSummaryBackend;
        case K::whisperModel:
            return whisperModel;
        case K::idleTimeout:
            return idleTimeout;
        case K::autoRecordMeetings:
            return autoRecordMeetings;
        case K::showMeetingDetectionNotification:
            return showMeetingDetectionNotification;
        case K::darkMode:
            return darkMode;
        case K::enableDoubleTapDictation:
            return enableDoubleTapDictation;
        case K::launchAtLogin:
            return launchAtLogin;
        case K::autoPaste:
            return autoPaste;
        case K::openDashboardOnLaunch:
            return openDashboardOnLaunch;
        case K::showFloatingIndicator:
            return showFloatingIndicator;
        case K::hideFloatingIndicatorWhenIdle:
            return hideFloatingIndicatorWhenIdle;
        case K::maxHoldDurationSeconds:
            return maxHoldDurationSeconds;
        case K::dashboardWindowFrame:
            // Null marks an unset optional, and toJSON uses it to leave the key out.
            if (!dashboardWindowFrame) return nullptr;
            return {{"x", dashboardWindowFrame->x},
                    {"y", dashboardWindowFrame->y},
                    {"width", dashboardWindowFrame->width},
                    {"height", dashboardWindowFrame->height}};
        case K::indicatorOrigin:
            if (!indicatorOrigin) return nullptr;
            return {{"x", indicatorOrigin->x}, {"y", indicatorOrigin->y}};
        case K::openAIAPIKey:
            return openAIAPIKey;
        case K::openRouterAPIKey:
            return openRouterAPIKey;
        case K::openAIModel:
            return openAIModel;
        case K::openRouterModel:
            return openRouterModel;
        case K::chatGPTModel:
            return chatGPTModel;
        case K::summaryModel:
            return summaryModel;
        case K::meetingSummaryModel:
            return meetingSummaryModel;
        case K::hasCompletedOnboarding:
            return hasCompletedOnboarding;
        case K::userName:
            return userName;
        case K::customWords: {
            // Starts as an explicit array so that an empty dictionary is written as []. A default
            // JSON value is null, which toJSON would omit, and the default word would return at
            // the next read.
            json list = json::array();
            for (const auto& w : customWords) list.push_back(customWordJSON(w));
            return list;
        }
    }
    return nullptr;
}

// Starts from the defaults and overlays what the object holds. Keys the enum does not know are
// ignored, so they are also absent from a later toJSON.
std::optional<AppConfig> AppConfig::fromJSON(const json& value) {
    if (!value.is_object()) return std::nullopt;
    AppConfig config;
    for (CodingKeys key : allKeys()) {
        auto found = value.find(keyName(key));
        // A null counts as a missing key, so the default stays.
        if (found == value.end() || found->is_null()) continue;
        config.setJSONValue(key, *found);  // a failure keeps the default of that one field
    }
    return config;
}

json AppConfig::toJSON() const {
    json object = json::object();
    for (CodingKeys key : allKeys()) {
        // fromJSON still accepts both keys when they are present, so a record sent through toJSON
        // and back loses them and has empty strings there.
        if (key == CodingKeys::openAIAPIKey || key == CodingKeys::openRouterAPIKey) continue;
        json v = jsonValue(key);
        if (v.is_null()) continue;  // absent optionals are omitted, never written as null
        object[std::string(keyName(key))] = std::move(v);
    }
    return object;
}

}  // namespace kavel::app
