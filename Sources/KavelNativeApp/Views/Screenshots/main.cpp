// Renders the dashboard pages and the onboarding steps with realistic data to PNG files, and the
// failure states of a setup on two small screens, each checked by the layout check:
//   kavel-view-screenshots <output folder>
// Runs offscreen with the application's fonts; the data and the paths shown are samples made here,
// nothing is read from or written to the user's files.
#include "KavelNativeApp/Controller/Qt/AppFonts.h"
#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"
#include "KavelNativeApp/Views/Qt/LayoutCheck.h"
#include "KavelNativeApp/Views/Qt/ViewModel.h"
#include "KavelNativeApp/Views/Qt/ViewResources.h"
#include "KavelNativeApp/Views/Qt/WindowPlacement.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QQmlContext>
#include <QQuickView>

#include <filesystem>
#include <iostream>
#include <system_error>

using namespace kavel::views;
namespace app = kavel::app;
using namespace std::chrono_literals;

namespace {

// Actions that keep the pages still: most do nothing, a config change goes into the state alone,
// and the setup's callbacks are kept so that the program can play the download itself.
struct StillActions : ViewActions {
    app::AppState& state;
    explicit StillActions(app::AppState& s) : state(s) {}
    Progress progress;
    Finished finished;
    void updateConfig(const std::function<void(app::AppConfig&)>& change) override {
        // The change is made on a copy and handed back whole through setConfig(), the same way
        // fill() and lengthen() change the config.
        auto config = state.config();
        change(config);
        state.setConfig(config);
    }
    void updateDictationHotkey(const app::HotkeyConfig&) override {}
    void filterDictations(std::optional<SystemTime>, std::optional<SystemTime>) override {}
    void syncAppState() override {}
    void loadMoreDictations() override {}
    void deleteDictation(int64_t) override {}
    void clearDictationHistory() override {}
    void copyText(const std::string&) override {}
    void warmTranscriptionBackend(std::optional<app::BackendOption>, bool) override {}
    void requestMicrophonePermission() override {}
    void requestAccessibilityPermission() override {}
    void requestListenEventAccessIfNeeded() override {}
    void openSystemSettings(const std::string&) override {}
    void schedulePermissionRefreshPolling() override {}
    // Answers from the state, so the pictures show the permissions set here and not those of the
    // machine running the program.
    app::PermissionReadiness currentPermissionReadiness() override { return state.permissionReadiness(); }
    void rebuildStatusMenu() override {}
    std::string storedUserName() override { return "Maya"; }
    void persistOnboardingUserNameDraft(const std::string&) override {}
    void downloadModelForOnboarding(const app::BackendOption&, Progress p, Finished f) override {
        // Nothing is downloaded: the caller decides when the setup advances and how it ends. Both
        // callbacks are set only here, so the setup must have been started before either is
        // called.
        progress = p;
        finished = f;
    }
    void completeOnboarding(const std::string&, const app::BackendOption&, const app::HotkeyConfig&) override {}
    void openHistoryWindow(std::optional<app::DashboardTab>) override {}
    void checkForUpdates() override {}
    void quit() override {}
};

// Puts the state into a normal, working condition: dictations, totals, custom words, a ready
// engine and permissions. It overwrites the readiness and permissions, so a caller that wants a
// failure sets it afterwards.
void fill(app::AppState& state, SystemTime now) {
    const char* texts[] = {
        "Let's move the design review to Thursday afternoon so the whole team can join.",
        "Remind me to send the quarterly numbers to Priya before the board meeting.",
        "The new onboarding flow cut setup time in half; users finish in under two minutes.",
        "Draft reply: thanks for the feedback, we'll ship the fix in the next release.",
        "Add oat milk, basil and two lemons to the shopping list.",
        "Meeting notes: latency is down to 180 milliseconds on the test laptops.",
        "Call the dentist on Monday to move the appointment.",
        "Idea for the blog post: why local-first transcription matters for privacy.",
    };
    std::vector<kavel::DictationRecord> rows;
    // Ids run down from 40 to 33 with the newest dictation first, which leaves 41 free for the row
    // that lengthen() puts on top.
    int64_t id = 40;
    for (int i = 0; i < 8; ++i) {
        kavel::DictationRecord r;
        r.id = id--;
        // Ages in hours are 1, 2, 3, then 29, 30, then 195, 219, 243. Counted from 10:24, that
        // gives three dictations today, two yesterday and one each eight, nine and ten days ago,
        // so the history has several days to show.
        r.timestamp = platform::formatISO8601(now - std::chrono::hours(i < 3 ? i + 1 : i < 5 ? 26 + i : 75 + 24 * i));
        r.rawText = texts[i];
        rows.push_back(r);
    }
    state.setDictationRows(rows);
    state.setHasMoreDictations(false);
    kavel::DictationStats stats;
    stats.totalWords = 18432;
    stats.totalSessions = 612;
    stats.averageWPM = 148.6;
    state.setDictationStats(stats);
    auto config = state.config();
    config.userName = "Maya";
    // One word without a replacement and one with it, so the dictionary page shows both kinds of
    // entry.
    config.customWords.push_back(app::CustomWord::make("Priya", std::nullopt));
    config.customWords.push_back(app::CustomWord::make("kubernetes", "Kubernetes"));
    state.setConfig(config);
    state.setTranscriptionReadiness(app::TranscriptionReadiness::ready());
    state.setPermissionReadiness(
        {app::PermissionState::granted, app::PermissionState::granted, app::PermissionState::settingsRequired});
}

// Writes the picture and fails it when anything is drawn outside its card or the window.
bool save(QQuickView& view, const QString& path) {
    // The program never enters the event loop with exec(), so queued work runs only here. Several
    // rounds are made because handling one event can queue another, and the picture must show the
    // settled page.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QImage image = view.grabWindow();
    // A null image is not saved but still counts as a failure. The picture format follows from the
    // file name's ending.
    bool ok = !image.isNull() && image.save(path);
    std::cout << (ok ? "wrote " : "failed ") << path.toStdString() << "\n";
    // The check runs even when the picture could not be written, and lists each problem it finds
    // instead of stopping at the first.
    for (const std::string& problem : layoutProblems(view.rootObject(), view.size())) {
        std::cout << "  " << problem << "\n";
        ok = false;
    }
    return ok;
}

// What a failed setup of the offered model says, as the speech engine words it: a 404 from the
// default hub, and the longest, the file system refusing the finished download in a long home folder.
std::vector<std::pair<std::string, std::string>> setupFailures() {
    using Whisper = app::WhisperCppTranscriber;
    // Both texts name the file of the default config's model, so they follow when that default
    // changes.
    const std::string file = Whisper::modelFiles().at(app::AppConfig{}.sttModel);
    const Whisper defaultHub{Whisper::Settings{}};
    const std::filesystem::path models = "/home/bartholomew.featherstonehaugh-cholmondeley/.cache/kavel/models";
    // The texts come from what() of real exception objects, so the pictures keep up with their
    // wording. The exceptions are only built, not thrown, and no file is touched. The second one
    // carries two long paths, the temporary download and its target.
    return {
        {"404",
         Whisper::TranscriberError::modelDownloadFailed("HTTP 404 for " + defaultHub.downloadAddress(file)).what()},
        {"longest",
         std::filesystem::filesystem_error("cannot rename", models / ".6f1d2c9e-0b7a-4e53-9a61-3c2f8d4b7e10.download",
                                           models / file, std::make_error_code(std::errc::no_space_on_device))
             .what()},
    };
}

// The longest texts from outside: a long name, a custom word with its replacement, a dictated
// address without a space to break at.
void lengthen(app::AppState& state, SystemTime now) {
    // Needs at least one row, since the new one starts as a copy of the first; call fill() before
    // this.
    auto rows = state.dictationRows();
    kavel::DictationRecord r = rows.front();
    r.id = 41;
    // Twenty minutes old, newer than the one-hour-old first row of fill(), so inserting at the
    // front keeps the newest first.
    r.timestamp = platform::formatISO8601(now - 20min);
    r.rawText =
        "Send Priya the report at https://intranet.example.com/engineering/platform/speech/latency-reports/2026/"
        "december/weekly-summary-for-the-whole-team-including-the-appendix-and-raw-measurements.html before noon.";
    rows.insert(rows.begin(), r);
    state.setDictationRows(rows);
    auto config = state.config();
    // Replaces the short name from fill(), while the custom word below is added after the two
    // already there.
    config.userName = "Bartholomew Featherstonehaugh-Cholmondeley of Upper Middleton";
    config.customWords.push_back(app::CustomWord::make("featherstonehaugh-cholmondeley-worthington-internal-codename",
                                                       "Featherstonehaugh Cholmondeley Worthington Codename Project"));
    state.setConfig(config);
}

// The windows the program opens on a small screen: fitted into it with openbox's thin frame.
QSize fitted(QSize screen, QSize wanted, std::optional<QPoint> origin) {
    // Only the size is used, so the origin has no effect on the result. The dashboard's 1120 x 790
    // becomes 1022 x 745 on a 1024 x 768 screen and 1120 x 777 on a 1280 x 800 one; the onboarding
    // window's 720 x 620 fits both unchanged.
    return WindowPlacement::fit(QRect(QPoint(0, 0), screen), QMargins(1, 22, 1, 1), wanted, origin).size();
}

// Home, Settings and the setup step after a failed setup, without a sound server and with denied
// permissions, on the two small screens: failed-<screen>-<failure>-<page>.png.
bool saveFailures(const QDir& out, SystemTime now) {
    // Two screens, two failures and five pages each make 20 pictures. Results are collected with
    // &=, which does not short-circuit, so the remaining pictures are still written after one has
    // failed.
    bool ok = true;
    for (QSize screen : {QSize(1024, 768), QSize(1280, 800)}) {
        const std::string size = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
        for (const auto& [name, failure] : setupFailures()) {
            const std::string prefix = "failed-" + size + "-" + name + "-";
            // A new state for each round, so the long texts are not added twice. State, actions,
            // model and window are declared in this order because each refers to those before it,
            // and destruction runs in reverse.
            app::AppState state;
            fill(state, now);
            lengthen(state, now);
            // Must come after fill(), which marks the engine as ready and grants two of the
            // permissions.
            state.setTranscriptionReadiness(app::TranscriptionReadiness::failed(failure));
            state.setPermissionReadiness({app::PermissionState::settingsRequired,
                                          app::PermissionState::settingsRequired,
                                          app::PermissionState::settingsRequired});
            StillActions actions(state);
            // The fixed clock keeps the model's time in step with the sample timestamps, which
            // were computed from the same moment.
            ViewModel model(state, actions, [now] { return now; });
            QQuickView dashboard;
            dashboard.rootContext()->setContextProperty("kavel", &model);
            dashboard.setResizeMode(QQuickView::SizeRootObjectToView);
            dashboard.resize(fitted(screen, WindowPlacement::dashboardSize, WindowPlacement::dashboardOrigin));
            dashboard.setSource(QUrl("qrc:/KavelViews/Dashboard.qml"));
            dashboard.show();
            for (auto [tab, page] : {std::pair{app::DashboardTab::home, "home"},
                                     {app::DashboardTab::history, "history"},
                                     {app::DashboardTab::dictionary, "dictionary"},
                                     {app::DashboardTab::settings, "settings"}}) {
                // One window serves all four pages; the page follows the state's selected tab, and
                // save() runs the events that redraw it.
                state.setSelectedTab(tab);
                ok &= save(dashboard, out.filePath(QString::fromStdString(prefix + page + ".png")));
            }

            app::AppState fresh;
            // The setup starts from a state of its own, with no model downloaded and without the
            // sample data.
            fresh.setTranscriptionReadiness(app::TranscriptionReadiness::notDownloaded());
            StillActions setupActions(fresh);
            ViewModel onboarding(fresh, setupActions, [now] { return now; });
            QQuickView window;
            window.rootContext()->setContextProperty("kavel", &onboarding);
            window.setResizeMode(QQuickView::SizeRootObjectToView);
            window.resize(fitted(screen, WindowPlacement::onboardingSize, std::nullopt));
            window.setSource(QUrl("qrc:/KavelViews/Onboarding.qml"));
            window.show();
            // The first call leaves the welcome step, the second starts the setup.
            onboarding.onboardingPrimary();
            onboarding.onboardingPrimary();  // start the setup, which fails
            // The failure is reported in both places, in the state's readiness and as the setup's
            // result, with the same text. The callback exists only because the setup was started
            // above.
            fresh.setTranscriptionReadiness(app::TranscriptionReadiness::failed(failure));
            setupActions.finished(failure);
            ok &= save(window, out.filePath(QString::fromStdString(prefix + "setup.png")));
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kavel-view-screenshots <output folder>\n";
        return 64;
    }
    // The last argument 0 keeps a value already set in the environment, so another platform or
    // backend can be chosen for a run, while the controls style is forced with 1. These must be
    // set before QApplication is created, which loads the platform plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);
    // The settings page shows the support folder: a sample user's, not the one of this machine.
    setenv("HOME", "/home/maya", 1);
    // A support folder named in the environment could otherwise appear in place of the sample
    // user's.
    unsetenv("KAVEL_SUPPORT_DIR");
    QApplication application(argc, argv);
    // Has to run before the first page is loaded from a qrc:/KavelViews/ address.
    initKavelViewsResources();
    const app::RuntimePaths resources{KAVEL_RESOURCES_DIR, std::nullopt, std::nullopt, KAVEL_RESOURCES_DIR};
    // Missing fonts give only a warning: the pictures are still made, with whatever fonts the
    // system offers, and the exit code does not change.
    if (app::AppFonts::bundledFontURLs(resources).empty())
        std::cerr << "no application fonts in " << resources.fontsFolder() << " (scripts/bootstrap fetches them)\n";
    app::AppFonts::registerFonts(resources);
    QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates the folder with its missing parents. If that fails, the run goes on and each picture
    // reports its own failure.
    out.mkpath(".");
    // Late morning, so the greeting is the same on every run.
    SystemTime now = std::chrono::floor<std::chrono::hours>(std::chrono::system_clock::now());
    // Only the time of day is fixed; the date is still that of the run, so dates drawn on the
    // pages can differ between runs.
    now = startOfLocalDay(now) + 10h + 24min;
    bool ok = true;

    app::AppState state;
    fill(state, now);
    StillActions actions(state);
    ViewModel model(state, actions, [now] { return now; });
    QQuickView dashboard;
    dashboard.rootContext()->setContextProperty("kavel", &model);
    dashboard.setResizeMode(QQuickView::SizeRootObjectToView);
    // The full wanted size, without fitting it to a screen as saveFailures() does.
    dashboard.resize(1120, 790);
    dashboard.setSource(QUrl("qrc:/KavelViews/Dashboard.qml"));
    dashboard.show();
    for (auto [tab, file] : {std::pair{app::DashboardTab::home, "dashboard-home.png"},
                             {app::DashboardTab::history, "dashboard-history.png"},
                             {app::DashboardTab::dictionary, "dashboard-dictionary.png"},
                             {app::DashboardTab::settings, "dashboard-settings.png"}}) {
        state.setSelectedTab(tab);
        ok &= save(dashboard, out.filePath(file));
    }
    // A ready engine without a sound server: Home and the sidebar name the server, not Ready.
    const auto permissions = state.permissionReadiness();
    // The first entry is the one that stands for the sound server; the engine stays ready from
    // fill(), so the page has only this to complain about.
    state.setPermissionReadiness(
        {app::PermissionState::settingsRequired, app::PermissionState::granted, app::PermissionState::granted});
    state.setSelectedTab(app::DashboardTab::home);
    ok &= save(dashboard, out.filePath("dashboard-home-no-sound-server.png"));
    state.setPermissionReadiness(permissions);

    // Onboarding gets a separate state, because the dashboard's one already has a ready engine.
    app::AppState fresh;
    fresh.setTranscriptionReadiness(app::TranscriptionReadiness::notDownloaded());
    StillActions onboardingActions(fresh);
    // Captures the time by reference, unlike the dashboard's clock, because it is moved forward
    // during the setup below.
    ViewModel onboarding(fresh, onboardingActions, [&now] { return now; });
    QQuickView window;
    window.rootContext()->setContextProperty("kavel", &onboarding);
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(720, 620);
    window.setSource(QUrl("qrc:/KavelViews/Onboarding.qml"));
    window.show();
    ok &= save(window, out.filePath("onboarding-welcome.png"));
    onboarding.onboardingPrimary();
    ok &= save(window, out.filePath("onboarding-model-idle.png"));
    onboarding.onboardingPrimary();  // start the setup
    // Time moves on before the progress report and the tick, so the page is drawn as 45 seconds
    // into the download at 38 percent.
    now += 45s;
    // Valid only after the call above has started the setup, which is when the callback is stored.
    onboardingActions.progress(0.38, "Downloading Kavel...");
    onboarding.clockTick();
    ok &= save(window, out.filePath("onboarding-model.png"));
    // No error text means success; saveFailures() passes the failure's text here instead.
    onboardingActions.finished(std::nullopt);  // the setup succeeds: on to the permissions
    QCoreApplication::processEvents();
    ok &= save(window, out.filePath("onboarding-permissions.png"));
    // Granted only after the permissions picture is taken, so that one shows them still open, and
    // before moving on to the shortcut step.
    fresh.setPermissionReadiness(
        {app::PermissionState::granted, app::PermissionState::granted, app::PermissionState::granted});
    onboarding.onboardingPrimary();
    ok &= save(window, out.filePath("onboarding-shortcut.png"));
    ok &= saveFailures(out, now);
    // One picture that could not be written, or one layout problem, makes the whole run fail with
    // 1, after all pictures have been tried.
    return ok ? 0 : 1;
}
