#pragma once
// The narrow views the controller has of the services around it, so that its logic is plain C++
// that tests drive on fakes and a virtual clock. The desktop program fills them with the real
// parts (Kavel.cpp): the transcription coordinator, the microphone recorder, the hotkey monitor,
// the paste controller, the floating indicator, the status menu and the windows.
//
//   kavel::app::ControllerServices services;
//   services.main = mainExecutor;           // the GUI thread
//   services.background = workerExecutor;   // where recognition and model loading wait
//   services.runtime = std::make_shared<CoordinatorSpeechRuntime>(...);
//   kavel::app::KavelController controller(runtimePaths, std::move(services));
//
// Thread-safety: every port is used from the main thread, except `SpeechRuntime` and the live
// dictation, which the controller calls from its background executor.
#include "KavelNativeApp/Controller/AppStateTypes.h"
#include "KavelNativeApp/Controller/RuntimePaths.h"
#include "Platform/Core/MainExecutor.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavel::app {

struct AppConfig;

/// A backend as the runtime reads it: its id and model identifier.
struct RuntimeBackend {
    std::string backend;
    std::string model;
};

/// The user's custom words in the runtime's form: "word" and, when present, "replacement".
using SerializedCustomWords = std::vector<std::map<std::string, std::string>>;

using PreloadProgress = std::function<void(double fraction, std::optional<std::string> message)>;

/// One live (hands-free) dictation on the streaming backend.
class LiveDictation {
public:
    virtual ~LiveDictation() = default;
    virtual void setOnPartialText(std::function<void(const std::string& transcript)> handler) = 0;
    virtual void start() = 0;
    /// Blocks until the captured audio is recognised; the whole transcript.
    virtual std::string stop() = 0;
};

/// The transcription runtime. Every call blocks and may throw (the error's what() is shown).
class SpeechRuntime {
public:
    virtual ~SpeechRuntime() = default;
    /// Progress may be reported from any thread.
    virtual void preload(const RuntimeBackend& backend, PreloadProgress progress) = 0;
    virtual void preloadOnboarding(const RuntimeBackend& backend, PreloadProgress progress) = 0;
    /// Text after the filler filter and the custom words (not trimmed).
    virtual std::string transcribeDictation(const std::vector<float>& samples, const RuntimeBackend& backend,
                                            bool multilingual, const SerializedCustomWords& customWords) = 0;
    /// Returns at once; the backends are released in the background.
    virtual void shutdown() = 0;
    /// Ends the downloads and loads under way, and any later one, as soon as they can stop (a
    /// transfer at once): the program is quitting. Their callers see a failure.
    virtual void cancelPreparations() {}
    /// A live dictation over the streaming transcriber (created on first use).
    virtual std::unique_ptr<LiveDictation> makeLiveDictation() = 0;
    /// The filler-word filter alone.
    virtual std::string filterFillerWords(const std::string& text) = 0;
};

/// The dictation microphone.
class DictationRecorder {
public:
    virtual ~DictationRecorder() = default;
    virtual void prepare() = 0;
    virtual void start() = 0;
    virtual std::optional<std::vector<float>> stop() = 0;
    virtual void cancel() = 0;
    virtual std::vector<float> currentSamples() const = 0;
    virtual size_t currentSampleCount() const = 0;
    virtual float currentPower() const = 0;
};

/// The global dictation key.
class HotkeyControl {
public:
    virtual ~HotkeyControl() = default;
    std::function<void()> onPrepare, onStart, onStop, onCancel, onToggleStop, onEscapePressed;
    /// The key of a hold that `releaseHold` ended went up.
    std::function<void()> onKeyUpAfterEndedHold;
    /// The monitor stopped while that key was down: its release will not be seen.
    std::function<void()> onEndedHoldKeyUnwatched;
    /// True when hands-free recording really started.
    std::function<bool()> onToggleStart;
    virtual void setTargetKeyCode(uint16_t keyCode) = 0;
    virtual void setDoubleTapEnabled(bool enabled) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual bool toggleActive() const = 0;
    virtual void setToggleActive(bool active) = 0;
    /// Ends the hold that records as if its key were released (`onStop` runs); the key's real
    /// release then does nothing. False when no hold records.
    virtual bool releaseHold() = 0;
    /// The key of a hold that `releaseHold` ended is still down.
    virtual bool keyDownAfterEndedHold() const = 0;
    /// The monitor stopped while that key was down, and the dictation key has not been pressed since.
    virtual bool endedHoldKeyUnwatched() const { return false; }
};

/// An application window on the desktop (the paste target).
struct DesktopTarget {
    unsigned long window = 0;
    std::optional<int> processID;
    std::optional<std::string> identifier;
    bool operator==(const DesktopTarget&) const = default;
};

/// Outcome codes of a paste, as the paste controller returns them.
enum class PasteResult {
    nothingToPaste = 0,
    accessibilityRequired = 1,
    noTarget = 2,
    activationFailed = 3,
    simulationFailed = 4,
    copied = 5,
    pasted = 6,
};

/// Puts text into other applications and asks the desktop about them.
class TextDelivery {
public:
    virtual ~TextDelivery() = default;
    virtual PasteResult paste(const std::string& text, const std::optional<DesktopTarget>& target) = 0;
    virtual PasteResult copyOnly(const std::string& text) = 0;
    virtual void typeText(const std::string& text) = 0;
    virtual std::optional<DesktopTarget> frontmostApplication() = 0;
    /// Not terminated, not this process, not this application's identifier.
    virtual bool isExternalTarget(const DesktopTarget& target) = 0;
};

/// The floating recording indicator.
class IndicatorControl {
public:
    virtual ~IndicatorControl() = default;
    std::function<void()> onStopMeeting, onDiscardMeeting, onStopToggleDictation, onCancelToggleDictation;
    virtual void setState(DictationState state, const AppConfig& config) = 0;
    /// Re-applies the current state with the given settings.
    virtual void refresh(const AppConfig& config) = 0;
    virtual void showWarning(const std::string& text, const std::string& icon, double seconds) = 0;
    virtual void setPowerProvider(std::function<float()> provider) = 0;
    virtual void setIsToggleDictation(bool on) = 0;
    virtual void setHotkeyLabel(const std::string& label) = 0;
    virtual void close() = 0;
};

/// The status menu and the windows (the views' side).
class InterfaceControls {
public:
    virtual ~InterfaceControls() = default;
    virtual void createStatusItem() = 0;
    virtual bool hasStatusItem() const = 0;
    virtual void setStatusTitle(const std::string& title) = 0;
    virtual void rebuildMenu() = 0;
    virtual void refreshHistoryWindow() = 0;
    virtual void refreshPreferencesWindow() = 0;
    virtual void showHistoryWindow() = 0;
    virtual void showOnboardingWindow() = 0;
    virtual void closeOnboardingWindow() = 0;
    /// A message the user reads and dismisses (a window of its own, on top).
    virtual void showNotice(const std::string& title, const std::string& text) = 0;
};

/// What the operating system lets this process do (microphone, key monitoring, synthetic input).
class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;
    virtual PermissionReadiness current() = 0;
    virtual void requestMicrophone(std::function<void()> answered) = 0;
    virtual void requestAccessibility() = 0;
    /// False when nothing could be opened for the pane.
    virtual bool openSettingsPane(const std::string& anchor) = 0;
};

/// Which application the desktop brings to the front. The handlers run on the main thread.
class ActivationObserver {
public:
    virtual ~ActivationObserver() = default;
    /// Another application came to the front.
    std::function<void(const DesktopTarget& application)> onApplicationActivated;
    /// One of this application's windows came to the front after another application's.
    std::function<void()> onDidBecomeActive;
    virtual void start() = 0;
    virtual void stop() = 0;
};

/// The self-update framework.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void checkForUpdates() = 0;
};

/// The meeting side, which attaches here (meeting control lives elsewhere).
class MeetingControl {
public:
    virtual ~MeetingControl() = default;
    virtual bool isRecording() const = 0;
    virtual bool exists() const = 0;
    virtual void discardWithConfirmation() = 0;
    virtual void discard() = 0;
    virtual void stop() = 0;
    /// The microphone-activity detector's quiet period ends then.
    virtual void suppressDetectionUntil(platform::MainExecutor::Clock::time_point until) = 0;
    virtual void shutdown() = 0;
};

}  // namespace kavel::app
