#pragma once
// The bridge the Qt Quick pages read and act through: presenter outputs as plain QVariant maps,
// re-read whenever `revision` changes (every announcement of the application state), and the
// page actions, each handed to the controller's `ViewActions`.
//
//   ViewModel model(appState, actions);
//   engine.rootContext()->setContextProperty("kavel", &model);
//   // QML: Text { text: kavel.revision, kavel.home().greetingLine }
//
// Thread-safety: GUI thread only.
#include "KavelNativeApp/Controller/Qt/AppState.h"
#include "KavelNativeApp/Views/HistoryPresenter.h"
#include "KavelNativeApp/Views/SetupProgress.h"
#include "KavelNativeApp/Views/ShortcutRecorder.h"
#include "KavelNativeApp/Views/ViewActions.h"

#include <QObject>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace kavel::views {

class ViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    using Clock = std::function<SystemTime()>;
    ViewModel(app::AppState& state, ViewActions& actions, Clock clock = {}, QObject* parent = nullptr);

    int revision() const { return revision_; }

    // Pages (each a map of the texts and flags the page draws).
    Q_INVOKABLE QVariantMap sidebar() const;
    Q_INVOKABLE QVariantMap home() const;
    Q_INVOKABLE QVariantMap history() const;
    Q_INVOKABLE QVariantMap dictionary() const;
    Q_INVOKABLE QVariantMap settings() const;
    Q_INVOKABLE QVariantMap onboarding() const;
    Q_INVOKABLE QVariant color(const QString& themeName) const;

    // Dashboard actions.
    Q_INVOKABLE void selectTab(const QString& tab);
    Q_INVOKABLE void copy(const QString& text);
    Q_INVOKABLE void deleteDictation(qint64 id);
    Q_INVOKABLE void chooseFilter(const QString& key);
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void openDictionaryForm();
    Q_INVOKABLE void closeDictionaryForm();
    Q_INVOKABLE void setDictionaryDraft(const QString& word, const QString& replacement);
    Q_INVOKABLE void addWord();
    Q_INVOKABLE void removeWord(const QString& id);
    Q_INVOKABLE void setSwitch(const QString& key, bool on);
    Q_INVOKABLE void setMaxHold(double seconds);
    Q_INVOKABLE void requestPermission(const QString& kind);
    Q_INVOKABLE void refreshPermissions();
    Q_INVOKABLE void retryEngine();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void toggleShortcutRecording();
    Q_INVOKABLE void stopShortcutRecording();
    /// A key's change, by its X keysym (QKeyEvent::nativeVirtualKey on X11; ShortcutKeyFilter hands
    /// over every key of the page windows).
    Q_INVOKABLE void modifierKeyChanged(quint32 keysym);
    /// The same from the window's key events: a key already held when a recorder started counts
    /// only at its release, and not at the presses and releases its auto-repeat sends meanwhile.
    void keyChanged(quint32 keysym, bool pressed);
    /// The page was rebuilt: its own state starts afresh (filter "All time", form closed, no recording).
    Q_INVOKABLE void pageShown(const QString& tab);

    // Onboarding actions.
    Q_INVOKABLE void onboardingShown();
    Q_INVOKABLE void setOnboardingName(const QString& name);
    Q_INVOKABLE void onboardingPrimary();
    Q_INVOKABLE void onboardingBack();
    Q_INVOKABLE void clockTick();
    Q_INVOKABLE void toggleOnboardingRecording();

    SetupProgress& setup() { return setup_; }
    int onboardingStep() const { return step_; }

signals:
    void revisionChanged();

private:
    void bump();
    /// The onboarding step shows the stored key whenever it changes (Settings may store one while
    /// onboarding is open), so Finish never writes an older choice over it.
    void followStoredHotkey();
    /// Tells the actions when this model's recorders start or stop listening.
    void announceRecording();
    void startSetup();
    void finishOnboarding();
    SystemTime now() const { return clock_(); }

    app::AppState& state_;
    ViewActions& actions_;
    Clock clock_;
    int revision_ = 0;
    // Page-local state (reset by pageShown).
    DictationFilter filter_ = DictationFilter::all;
    bool isAdding_ = false;
    std::string newWord_, newReplacement_;
    ShortcutRecorder settingsRecorder_;
    // Onboarding state, for the life of the window.
    int step_ = 0;
    std::string userName_;
    bool nameShown_ = false;
    SetupProgress setup_;
    app::HotkeyConfig selectedHotkey_;
    app::HotkeyConfig storedHotkey_;  // the stored key the step last took over
    ShortcutRecorder onboardingRecorder_;
    bool announcedRecording_ = false;
    std::vector<unsigned long> heldAtStart_;  // keysyms down when a recorder started listening
    QTimer clockTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavel::views
