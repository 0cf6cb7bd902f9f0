#pragma once
// The short warnings the controller shows in the floating indicator, in one place, so the panel's
// tests can draw every one of them.
//
//   indicator.showWarning(WarningTexts::nothingToPaste, "!", 2.5);
//   WarningTexts::downloading(42);   // "Kavel is downloading (42%)"
//   WarningTexts::holdLimitReached(90);
//
// Thread-safety: constants and pure functions.
#include <string>
#include <utility>
#include <vector>

namespace kavel::app {

struct WarningTexts {
    // The icon characters: a warning, a "not yet" notice, the hands-free hint.
    static constexpr const char* warningIcon = "!";
    static constexpr const char* notReadyIcon = "\xE2\x8B\xAF";
    static constexpr const char* handsFreeIcon = "\xE2\x9A\xA1";

    static constexpr const char* setupFailed = "Kavel setup failed. Open Settings to retry";
    static constexpr const char* setupNotStarted = "Kavel setup has not started yet";
    static constexpr const char* warmingUp = "Kavel is warming up";
    static constexpr const char* gettingReady = "Kavel is getting ready";
    static constexpr const char* nemotronHandsFree = "Double-tap for Nemotron handsfree mode";
    static constexpr const char* transcriptionFailed = "Kavel couldn\xE2\x80\x99t transcribe that yet";
    static constexpr const char* nothingToPaste = "Nothing to paste yet";
    static constexpr const char* accessibilityRequired = "Transcription copied. Enable Accessibility for auto-paste";
    static constexpr const char* noTarget = "Transcription copied. Click where you want it and paste";
    static constexpr const char* activationFailed =
        "Transcription copied. Kavel couldn\xE2\x80\x99t return to your last app";
    static constexpr const char* simulationFailed = "Transcription copied. Kavel couldn\xE2\x80\x99t simulate paste";
    // A hold whose recording could not start: without a sound server (the same words the pages
    // use), or for another reason of the microphone.
    static constexpr const char* noSoundServer =
        "No sound server found: start PulseAudio or PipeWire's PulseAudio service";
    static constexpr const char* microphoneFailed = "Kavel couldn\xE2\x80\x99t start the microphone";

    static std::string downloading(long percent) { return "Kavel is downloading (" + std::to_string(percent) + "%)"; }
    /// A hold that reached the limit of Settings' "Max hold duration" (whole seconds).
    static std::string holdLimitReached(long seconds) {
        return "Stopped at the max hold duration of " + std::to_string(seconds) + " seconds";
    }

    /// Every warning with its icon character, the download at its widest figure.
    static std::vector<std::pair<std::string, std::string>> all() {
        return {{downloading(100), notReadyIcon},     {setupFailed, notReadyIcon},
                {setupNotStarted, notReadyIcon},      {warmingUp, notReadyIcon},
                {gettingReady, notReadyIcon},         {nemotronHandsFree, handsFreeIcon},
                {transcriptionFailed, warningIcon},   {nothingToPaste, warningIcon},
                {accessibilityRequired, warningIcon}, {noTarget, warningIcon},
                {activationFailed, warningIcon},      {simulationFailed, warningIcon},
                {noSoundServer, warningIcon},         {microphoneFailed, warningIcon},
                {holdLimitReached(180), warningIcon}};
    }
};

}  // namespace kavel::app
