/*
 * Turns the application state into maps the pages draw from, and the pages' calls into ViewActions
 * calls. The page methods build a fresh map on each call from AppState, the presenters and this
 * object's own drafts, and bump signals that the maps should be read again. Edits of the
 * configuration go out through actions_, while AppState's change signals come back in through
 * bump. The settings page and onboarding each have a shortcut recorder fed by the same key input.
 * Code that starts or stops a recorder must go on to bump or announceRecording, which tells
 * actions_ about it.
 */
#include "KavelNativeApp/Views/Qt/ViewModel.h"

#include "KavelCore/UnicodeText.h"
#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Views/DictionaryPresenter.h"
#include "KavelNativeApp/Views/HomePresenter.h"
#include "KavelNativeApp/Views/OnboardingPresenter.h"
#include "KavelNativeApp/Views/SettingsPresenter.h"
#include "Platform/Desktop/X11KeyEventSource.h"

#include <QColor>
#include <QVariantList>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace kavel::views {
namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The three colour parts are 0 to 255, the opacity a fraction from 0 to 1, so it needs the
// separate setAlphaF call: 0.5 is half transparent.
QColor qcolor(const app::ThemeColor& c) {
    QColor color(c.red, c.green, c.blue);
    color.setAlphaF(c.opacity);
    return color;
}

// fromValue pins the id to qint64, the type deleteDictation takes when a page hands the id back.
QVariantMap recordMap(const kavel::DictationRecord& r) {
    return {{"id", QVariant::fromValue<qint64>(r.id)},
            {"timestamp", q(r.timestamp)},
            {"rawText", q(r.rawText)},
            {"timeOnly", q(HistoryPresenter::timeOnly(r.timestamp))}};
}

// Whatever is neither of the first two names reads as accessibility, so a new permission needs its
// own line here.
app::PermissionState permissionOf(const QString& kind, const app::PermissionReadiness& p) {
    if (kind == "microphone") return p.microphone;
    if (kind == "inputMonitoring") return p.inputMonitoring;
    return p.accessibility;
}

}  // namespace

ViewModel::ViewModel(app::AppState& state, ViewActions& actions, Clock clock, QObject* parent)
    : QObject(parent), state_(state), actions_(actions), clock_(std::move(clock)) {
    // A missing clock becomes the system clock before the first use of now() below.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
    setup_.setClock(now());
    // Both keys start equal and may part later: storedHotkey_ is the last value seen in the
    // configuration, selectedHotkey_ the one onboarding hands over when it finishes.
    storedHotkey_ = selectedHotkey_ = state_.config().dictationHotkey;
    // Connected ahead of bump on purpose of order: Qt calls slots in the order they were
    // connected, so on configChanged the selected key is up to date before the pages read it. The
    // list below deduces one pointer type, so a signal added to it needs the same signature as the
    // rest.
    connect(&state_, &app::AppState::configChanged, this, &ViewModel::followStoredHotkey);
    // Every announcement of the state redraws the pages that read it.
    for (auto signal :
         {&app::AppState::dictationRowsChanged, &app::AppState::dictationStatsChanged, &app::AppState::configChanged,
          &app::AppState::dictationStateChanged, &app::AppState::transcriptionReadinessChanged,
          &app::AppState::permissionReadinessChanged, &app::AppState::soundSettingsMissingChanged,
          &app::AppState::hasMoreDictationsChanged, &app::AppState::selectedTabChanged})
        connect(&state_, signal, this, &ViewModel::bump);
    // Only the interval is set here; ticks begin when onboardingShown starts the timer.
    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, &ViewModel::clockTick);
}

// The recording change is announced before the pages redraw, and every caller gets that check
// without asking for it. The revision is raised before the signal, so a slot that reads it sees
// the new number.
void ViewModel::bump() {
    announceRecording();
    ++revision_;
    emit revisionChanged();
}

void ViewModel::followStoredHotkey() {
    const app::HotkeyConfig& stored = state_.config().dictationHotkey;
    // configChanged also comes for edits that have nothing to do with the key. Without this test,
    // flipping a switch would overwrite a key chosen in onboarding but not yet stored.
    if (stored == storedHotkey_) return;
    storedHotkey_ = stored;
    // The newest choice wins: a key stored elsewhere replaces one chosen on the step before it.
    selectedHotkey_ = stored;
}

// Compares the recorders with what was last announced, so actions_ hears one start and one end per
// recording however often bump runs. Both recorders count as one: if the second starts before the
// first stops, nothing is announced in between.
void ViewModel::announceRecording() {
    const bool recording = settingsRecorder_.isRecording() || onboardingRecorder_.isRecording();
    if (recording == announcedRecording_) return;
    announcedRecording_ = recording;
    // The keys held now: the X server repeats a held key (Menu, letters) many times a second, and
    // once the paused monitor lets go of its grab the repeats reach the page as new presses.
    heldAtStart_ = recording ? platform::X11KeyEventSource::keysymsDown() : std::vector<unsigned long>();
    // The held keys are noted above before this call, because the start is what makes the monitor
    // let go of its grab.
    if (recording)
        actions_.shortcutRecordingStarted();
    else
        actions_.shortcutRecordingEnded();
}

QVariant ViewModel::color(const QString& name) const {
    using T = app::KavelTheme;
    // Built on the first call and kept for the life of the process, so later changes in what the
    // theme functions return would not show.
    static const std::pair<const char*, app::ThemeColor> palette[] = {{"backgroundDeep", T::backgroundDeep()},
                                                                      {"backgroundBase", T::backgroundBase()},
                                                                      {"backgroundRaised", T::backgroundRaised()},
                                                                      {"backgroundHover", T::backgroundHover()},
                                                                      {"surfacePrimary", T::surfacePrimary()},
                                                                      {"surfaceSelected", T::surfaceSelected()},
                                                                      {"surfaceBorder", T::surfaceBorder()},
                                                                      {"textPrimary", T::textPrimary()},
                                                                      {"textSecondary", T::textSecondary()},
                                                                      {"textTertiary", T::textTertiary()},
                                                                      {"accent", T::accent()},
                                                                      {"accentSubtle", T::accentSubtle()},
                                                                      {"recording", T::recording()},
                                                                      {"transcribing", T::transcribing()},
                                                                      {"success", T::success()}};
    for (const auto& [key, value] : palette)
        if (name == key) return qcolor(value);
    // A name missing from the palette gives a glaring magenta, which makes a misspelt colour in a
    // page easy to spot.
    return QColor(Qt::magenta);
}

QVariantMap ViewModel::sidebar() const {
    const auto& config = state_.config();
    auto subtitle = SidebarPresenter::subtitle(config.userName);
    // Worked out once and given to both the status line and its tone, so words and colour describe
    // the same condition.
    const bool noSoundServer = HomePresenter::noSoundServer(state_.permissionReadiness());
    return {{"selectedTab", q(std::string(app::rawValue(state_.selectedTab())))},
            {"subtitle", subtitle ? q(*subtitle) : QString()},
            {"statusLine", q(SidebarPresenter::statusLine(state_.transcriptionReadiness(),
                                                          config.dictationHotkey.shownLabel(), noSoundServer))},
            {"statusTone", qcolor(readinessTone(state_.transcriptionReadiness(), noSoundServer))},
            {"version", q(SidebarPresenter::version(app::AppIdentity::stringValue("CFBundleShortVersionString")))}};
}

QVariantMap ViewModel::home() const {
    const auto& config = state_.config();
    QVariantList figures, recent;
    for (const auto& f : HomePresenter::figures(state_.dictationStats()))
        figures.push_back(QVariantMap{{"label", q(f.label)}, {"value", q(f.value)}});
    for (const auto& r : HomePresenter::recentDictations(state_.dictationRows())) recent.push_back(recordMap(r));
    auto notice = HomePresenter::permissionNotice(state_.permissionReadiness());
    const auto& readiness = state_.transcriptionReadiness();
    const bool noSoundServer = HomePresenter::noSoundServer(state_.permissionReadiness());
    // The body is needed before the map is built, since its text decides whether the separate
    // notice is still shown and which colour the body takes.
    const std::string body = HomePresenter::mainStatusBody(readiness, noSoundServer);
    // The body already gives the reason, in the notice's colour: not twice.
    const bool bodyWarns = notice && *notice == body;
    // After this the notice goes out as an empty string and bodyWarns carries the warning into
    // statusBodyTone. When the texts differ, the notice stays and the body keeps the secondary
    // text colour.
    if (bodyWarns) notice.reset();
    return {{"greetingLine", q(HomePresenter::greetingLine(localHour(now()), config.userName))},
            {"speakHint", q(HomePresenter::speakHint(config.dictationHotkey.shownLabel()))},
            {"statusTitle", q(HomePresenter::statusTitle(state_.dictationState(), readiness, noSoundServer))},
            {"statusTone", qcolor(HomePresenter::statusTone(state_.dictationState(), readiness, noSoundServer))},
            {"readinessTitle", q(HomePresenter::readinessTitle(readiness, noSoundServer))},
            {"statusBody", q(body)},
            {"statusBodyTone", qcolor(bodyWarns ? app::KavelTheme::recording() : app::KavelTheme::textSecondary())},
            {"permissionNotice", notice ? q(*notice) : QString()},
            {"figures", figures},
            {"recent", recent},
            {"emptyRecent", q(HomePresenter::emptyRecentText(config.dictationHotkey.shownLabel()))}};
}

QVariantMap ViewModel::history() const {
    // Read once for both the day groups and the filters, so a call that runs across midnight
    // cannot use one day for the headers and the next for the choices.
    SystemTime moment = now();
    QVariantList groups, filters;
    for (const auto& group : HistoryPresenter::groupByDay(state_.dictationRows(), moment)) {
        QVariantList rows;
        for (const auto& r : group.records) rows.push_back(recordMap(r));
        groups.push_back(QVariantMap{{"header", q(group.header)}, {"rows", rows}});
    }
    for (auto f : HistoryPresenter::availableFilters(state_.dictationRows(), moment))
        filters.push_back(QVariantMap{{"key", q(std::string(HistoryPresenter::filterKey(f)))},
                                      {"text", q(HistoryPresenter::filterText(f))},
                                      {"selected", f == filter_}});
    // filterActive lets a page tell an empty history from a filter that matched nothing, as the
    // groups are empty in both cases.
    return {{"groups", groups},
            {"filters", filters},
            {"filterActive", filter_ != DictationFilter::all},
            {"filterText", q(HistoryPresenter::filterText(filter_))},
            {"hasMore", state_.hasMoreDictations()},
            {"emptyHint", q(HistoryPresenter::emptyHint(state_.config().dictationHotkey.shownLabel()))}};
}

QVariantMap ViewModel::dictionary() const {
    QVariantList words;
    // The optional replacement is dereferenced only after showsReplacement says yes, so that
    // function must never say yes for a word without one. Other words send an empty string.
    for (const auto& w : state_.config().customWords)
        words.push_back(
            QVariantMap{{"id", q(w.id)},
                        {"word", q(w.word)},
                        {"replacement", DictionaryPresenter::showsReplacement(w) ? q(*w.replacement) : QString()}});
    return {{"words", words},
            {"isAdding", isAdding_},
            {"showsRows", DictionaryPresenter::showsRows(state_.config().customWords, isAdding_)},
            {"addAllowed", DictionaryPresenter::addAllowed(newWord_)},
            {"newWord", q(newWord_)},
            {"newReplacement", q(newReplacement_)}};
}

QVariantMap ViewModel::settings() const {
    const auto& config = state_.config();
    QVariantMap permissions;
    // These names become the keys of the permissions map and are also what permissionOf compares
    // with, so the spelling must match in both places.
    for (const char* kind : {"microphone", "inputMonitoring", "accessibility"}) {
        const auto permission = permissionOf(kind, state_.permissionReadiness());
        // The microphone has its own control because its text also depends on whether a sound
        // settings program was found; the other two depend on the permission state alone.
        auto control = std::string_view(kind) == "microphone"
                           ? SettingsPresenter::microphoneControl(permission, state_.soundSettingsMissing())
                           : SettingsPresenter::permissionControl(permission);
        permissions[kind] = QVariantMap{{"dot", qcolor(control.dot)},
                                        {"text", q(control.text)},
                                        {"button", control.buttonTitle ? q(*control.buttonTitle) : QString()},
                                        {"note", q(control.note)}};
    }
    auto health = SettingsPresenter::healthRow(state_.transcriptionReadiness());
    // The slider gets the stored duration moved to a slider step, while the caption is made from
    // the stored value itself.
    return {{"openDashboardOnLaunch", config.openDashboardOnLaunch},
            {"enableDoubleTapDictation", config.enableDoubleTapDictation},
            {"hideFloatingIndicatorWhenIdle", config.hideFloatingIndicatorWhenIdle},
            {"maxHold", SettingsPresenter::holdSliderStep(config.maxHoldDurationSeconds)},
            {"maxHoldCaption", q(SettingsPresenter::holdCaption(config.maxHoldDurationSeconds))},
            {"permissions", permissions},
            {"healthDot", qcolor(health.dot)},
            {"healthTitle", q(health.title)},
            {"healthRetry", health.showsRetry},
            {"shortcutLabel", q(config.dictationHotkey.shownLabel())},
            {"shortcutButton", settingsRecorder_.isRecording() ? "Press a modifier key..." : "Change"},
            {"recording", settingsRecorder_.isRecording()},
            {"shortcutNotice", q(settingsRecorder_.notice())},
            {"supportDirectory",
             q(SettingsPresenter::supportDirectoryLine(app::AppIdentity::supportDirectoryURL().string()))}};
}

// Besides feeding the page, this map is the gate for onboardingPrimary, which reads primaryEnabled
// and primaryTitle from it. Renaming either key would break the button without a compile error.
QVariantMap ViewModel::onboarding() const {
    bool engineReady = state_.transcriptionReadiness().kind == app::TranscriptionReadiness::Case::ready;
    PrimaryButtonInputs inputs{userName_, setup_.isDownloading(), setup_.isModelReady(engineReady),
                               state_.permissionReadiness()};
    // None for a step outside 0 to 3; the map then holds an empty title and a disabled button.
    auto primary = OnboardingPresenter::primaryButton(step_, inputs);
    QVariantList cards;
    // The order of this list is the order of the cards in the map.
    for (auto kind : {PermissionKind::inputMonitoring, PermissionKind::microphone, PermissionKind::accessibility}) {
        auto card = OnboardingPresenter::permissionCard(
            kind, OnboardingPresenter::stateOf(kind, state_.permissionReadiness()), state_.soundSettingsMissing());
        cards.push_back(QVariantMap{{"icon", q(card.icon)},
                                    {"name", q(card.name)},
                                    {"description", q(card.description)},
                                    {"granted", card.granted},
                                    {"status", q(card.statusText)},
                                    {"button", q(card.buttonTitle)}});
    }
    auto estimate = setup_.estimateText();
    return {{"step", step_},
            {"userName", q(userName_)},
            {"primaryTitle", primary ? q(primary->title) : QString()},
            {"primaryEnabled", primary && primary->enabled},
            {"showsBack", OnboardingPresenter::showsBackButton(step_)},
            {"showProgressBar", setup_.showProgressBar()},
            {"progress", setup_.progress()},
            {"percent", q(setup_.percentLabel())},
            {"phaseLabel", q(setup_.phaseLabel())},
            {"headline", q(setup_.headline(engineReady))},
            {"status", q(setup_.statusText())},
            {"estimate", estimate ? q(*estimate) : QString()},
            {"error", setup_.error() ? q(*setup_.error()) : QString()},
            {"cards", cards},
            {"footer", q(OnboardingPresenter::permissionsFooter(state_.permissionReadiness()))},
            {"hotkeyLabel", q(selectedHotkey_.shownLabel())},
            {"recording", onboardingRecorder_.isRecording()},
            {"recordNotice", q(onboardingRecorder_.notice())},
            {"recordTitle", q(OnboardingPresenter::recordButtonTitle(onboardingRecorder_.isRecording()))}};
}

void ViewModel::selectTab(const QString& tab) {
    // A string that is no known tab is ignored and the selection stays. No bump is needed, since
    // selectedTabChanged is connected to it.
    if (auto parsed = app::dashboardTabFromRawValue(tab.toStdString())) state_.setSelectedTab(*parsed);
}

void ViewModel::pageShown(const QString&) {
    filter_ = DictationFilter::all;
    isAdding_ = false;
    newWord_.clear();
    newReplacement_.clear();
    // Runs before the closing bump. If a recording was under way it bumps by itself, and the
    // second bump then finds nothing new to announce.
    stopShortcutRecording();
    bump();
}

void ViewModel::copy(const QString& text) {
    actions_.copyText(text.toStdString());
}
void ViewModel::deleteDictation(qint64 id) {
    actions_.deleteDictation(id);
}
void ViewModel::loadMore() {
    actions_.loadMoreDictations();
}

// An unknown key changes nothing, neither the selection nor the query.
void ViewModel::chooseFilter(const QString& key) {
    auto filter = HistoryPresenter::filterFromKey(key.toStdString());
    if (!filter) return;
    filter_ = *filter;
    // Taking the filter away clears both ends of the date range first, so the sync that follows
    // reads a state without limits.
    if (*filter == DictationFilter::all) {
        state_.setDictationFromDate(std::nullopt);
        state_.setDictationToDate(std::nullopt);
        actions_.syncAppState();
    } else {
        // The filter's start is an ISO 8601 text that is parsed back into a moment. The upper end
        // stays open, and a filter without a lower bound passes none for both.
        auto bound = HistoryPresenter::lowerBound(*filter, now());
        actions_.filterDictations(bound ? platform::parseISO8601(*bound) : std::nullopt, std::nullopt);
    }
    bump();
}

// The drafts are emptied on opening as well as on closing, so the form starts blank even when it
// was already open.
void ViewModel::openDictionaryForm() {
    isAdding_ = true;
    newWord_.clear();
    newReplacement_.clear();
    bump();
}

void ViewModel::closeDictionaryForm() {
    isAdding_ = false;
    newWord_.clear();
    newReplacement_.clear();
    bump();
}

// Keeps the typed text here rather than in the page, so that dictionary() can work out addAllowed
// anew after each change.
void ViewModel::setDictionaryDraft(const QString& word, const QString& replacement) {
    newWord_ = word.toStdString();
    newReplacement_ = replacement.toStdString();
    bump();
}

void ViewModel::addWord() {
    auto word = DictionaryPresenter::wordFromForm(newWord_, newReplacement_);
    // A draft that makes no word leaves the form open with its text kept; only a successful add
    // goes on to close and clear it.
    if (!word) return;
    actions_.updateConfig([&](app::AppConfig& c) { DictionaryPresenter::append(c.customWords, *word); });
    closeDictionaryForm();
}

void ViewModel::removeWord(const QString& id) {
    std::string key = id.toStdString();
    actions_.updateConfig([&](app::AppConfig& c) { DictionaryPresenter::remove(c.customWords, key); });
}

void ViewModel::setSwitch(const QString& key, bool on) {
    // A key that matches none of the three names leaves every field as it was.
    actions_.updateConfig([&](app::AppConfig& c) {
        if (key == "openDashboardOnLaunch")
            c.openDashboardOnLaunch = on;
        else if (key == "enableDoubleTapDictation")
            c.enableDoubleTapDictation = on;
        else if (key == "hideFloatingIndicatorWhenIdle")
            c.hideFloatingIndicatorWhenIdle = on;
    });
}

void ViewModel::setMaxHold(double seconds) {
    // Moved to a slider step before it is stored, so the configuration gets the stepped value and
    // not the raw position of the drag.
    double step = SettingsPresenter::holdSliderStep(seconds);
    actions_.updateConfig([&](app::AppConfig& c) { c.maxHoldDurationSeconds = step; });
}

void ViewModel::requestPermission(const QString& kind) {
    if (kind == "microphone") return actions_.requestMicrophonePermission();
    if (kind == "accessibility") return actions_.requestAccessibilityPermission();
    // Every other kind is taken as input monitoring. The grant is given outside this program and
    // may come much later, so polling is scheduled to notice it, and the refresh at the end shows
    // how things stand right now.
    actions_.requestListenEventAccessIfNeeded();
    actions_.openSystemSettings("Privacy_ListenEvent");
    actions_.schedulePermissionRefreshPolling();
    refreshPermissions();
}

void ViewModel::refreshPermissions() {
    // The pages redraw through permissionReadinessChanged, so this method does not bump; the tray
    // menu is rebuilt by an explicit call.
    state_.setPermissionReadiness(actions_.currentPermissionReadiness());
    actions_.rebuildStatusMenu();
}

void ViewModel::retryEngine() {
    actions_.warmTranscriptionBackend(std::nullopt, true);
}
void ViewModel::clearHistory() {
    actions_.clearDictationHistory();
}

void ViewModel::toggleShortcutRecording() {
    if (settingsRecorder_.isRecording())
        settingsRecorder_.stop();
    else
        settingsRecorder_.start();
    // The bump does more than redraw: through announceRecording it reports the start or end to
    // actions_ and records which keys are held.
    bump();
}

void ViewModel::toggleOnboardingRecording() {
    if (onboardingRecorder_.isRecording())
        onboardingRecorder_.stop();
    else
        onboardingRecorder_.start();
    bump();
}

void ViewModel::stopShortcutRecording() {
    // Called while a page is torn down inside a binding: announce only a real change.
    bool wasRecording = settingsRecorder_.isRecording() || onboardingRecorder_.isRecording();
    // Both recorders are stopped whichever was running, so the earlier state has to be read first.
    // ShortcutKeyFilter calls this each time its window loses focus or hides, mostly with nothing
    // being recorded, and then no redraw follows.
    settingsRecorder_.stop();
    onboardingRecorder_.stop();
    if (wasRecording) bump();
}

void ViewModel::modifierKeyChanged(quint32 keysym) {
    // The hotkey monitor's own mapping, so the recorder offers exactly the keys it can watch.
    uint16_t code = platform::X11KeyEventSource::keyCodeForKeysym(keysym);
    // Both recorders see every key, but their results go different ways: the settings page stores
    // its key at once, while onboarding only remembers it in selectedHotkey_ until
    // finishOnboarding passes it on.
    if (auto key = settingsRecorder_.modifierChanged(code)) actions_.updateDictationHotkey(*key);
    if (auto key = onboardingRecorder_.modifierChanged(code)) selectedHotkey_ = *key;
    bump();
}

// Filters out keys that were down when recording began. With Menu held at the start, a repeated
// press returns at once and a repeated release returns because the server still lists the key. The
// real release finds it gone, drops it from the list and goes on to the recorders, and the next
// press of Menu counts as new. The list is empty outside a recording, so nothing is held back
// then.
void ViewModel::keyChanged(quint32 keysym, bool pressed) {
    const auto held = std::find(heldAtStart_.begin(), heldAtStart_.end(), keysym);
    if (held != heldAtStart_.end()) {
        // A repeat's release comes while the key is still down on the server; the real one does not.
        if (pressed) return;
        const auto down = platform::X11KeyEventSource::keysymsDown();
        if (std::find(down.begin(), down.end(), keysym) != down.end()) return;
        heldAtStart_.erase(held);
    }
    // Press and release are passed on alike, without saying which it was; the recorders get only
    // the key code.
    modifierKeyChanged(keysym);
}

void ViewModel::onboardingShown() {
    // The stored name is fetched on the first showing only, and just when nothing has been typed
    // yet, so coming back to the page never replaces the user's text.
    if (!nameShown_) {
        nameShown_ = true;
        if (userName_.empty()) userName_ = actions_.storedUserName();
        actions_.persistOnboardingUserNameDraft(userName_);
    }
    // Starting a running QTimer restarts its interval, so repeated showings do not add up to extra
    // ticks.
    clockTimer_.start();
    bump();
}

void ViewModel::setOnboardingName(const QString& name) {
    std::string text = name.toStdString();
    // A text field bound to userName may report the same text back after a redraw. Stopping here
    // keeps that from saving the draft and redrawing in a loop.
    if (text == userName_) return;
    userName_ = text;
    actions_.persistOnboardingUserNameDraft(userName_);
    bump();
}

void ViewModel::onboardingBack() {
    if (step_ < 1) return;
    // Step 3 is the one with the shortcut recorder, so leaving it ends a recording; the bump below
    // then announces the end and the monitor can resume.
    if (step_ == 3) onboardingRecorder_.stop();
    --step_;
    bump();
}

void ViewModel::onboardingPrimary() {
    // Asks for the same map the page draws, so a click is judged by the rules that enabled the
    // button. A click that arrives late, say after a permission was withdrawn, is refused here.
    auto info = onboarding();
    if (!info["primaryEnabled"].toBool()) return;
    switch (step_) {
        case 0:
            actions_.persistOnboardingUserNameDraft(userName_);
            step_ = 1;
            break;
        case 1:
            // The title tells the two meanings of this button apart: "Continue" when the model is
            // ready, otherwise a click starts the setup. While downloading, the button is disabled
            // and this point is not reached.
            if (info["primaryTitle"].toString() == "Continue")
                step_ = 2;
            else
                startSetup();
            break;
        case 2:
            step_ = 3;
            break;
        case 3:
            finishOnboarding();
            break;
        default:
            break;
    }
    bump();
}

void ViewModel::startSetup() {
    // Nothing is requested when setup_ refuses to start, so one start leads to one download call.
    if (!setup_.start(now())) return;
    // The callbacks hold a weak pointer, which does not keep the flag alive; each queued step
    // tests it before touching any member.
    std::weak_ptr<bool> alive = alive_;
    actions_.downloadModelForOnboarding(
        OnboardingPresenter::offeredBackend(),
        [this, alive](double fraction, std::optional<std::string> message) {
            // Reports may come from any thread: apply them on the GUI thread, in order.
            QMetaObject::invokeMethod(
                this,
                [this, alive, fraction, message] {
                    if (alive.expired()) return;
                    // The fraction and message were captured by value, since this runs after the
                    // reporting call has returned. The time is taken here, when the report is
                    // applied, not when it was sent.
                    setup_.applyReport(fraction, message, now());
                    bump();
                },
                Qt::QueuedConnection);
        },
        [this, alive](std::optional<std::string> error) {
            QMetaObject::invokeMethod(
                this,
                [this, alive, error] {
                    if (alive.expired()) return;
                    // A failure leaves the step where it is, so the page can show the error from
                    // setup_. Success goes straight to the permissions step without another click.
                    if (error) {
                        setup_.fail(*error);
                    } else {
                        setup_.succeed(now());
                        step_ = 2;
                    }
                    bump();
                },
                Qt::QueuedConnection);
        });
}

// Runs once a second while the timer is on, so texts that depend on the time are read again even
// when no download report arrives.
void ViewModel::clockTick() {
    setup_.tick(now());
    bump();
}

void ViewModel::finishOnboarding() {
    // The hotkey monitor watches keys again before it takes on the chosen one.
    onboardingRecorder_.stop();
    // Announced directly because the bump in onboardingPrimary comes only after
    // completeOnboarding. That later bump finds the end already announced and does not repeat it.
    announceRecording();
    // The drafts were saved as typed; the final name is trimmed with the same function step 0 uses
    // to test it, so " Jo " is handed over as "Jo".
    actions_.completeOnboarding(kavel::detail::trimWhitespaceAndNewlines(userName_),
                                OnboardingPresenter::offeredBackend(), selectedHotkey_);
}

}  // namespace kavel::views
