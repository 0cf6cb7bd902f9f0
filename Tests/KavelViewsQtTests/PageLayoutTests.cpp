// Every dashboard page and onboarding step laid out with the application's fonts, at the size the
// window asks for and at its minimum, and after a failed setup on small screens: nothing is drawn
// outside its card or its window, no button cuts its title, and the texts name this platform and
// the keys an X11 user presses.
#include "KavelNativeApp/Controller/Qt/AppFonts.h"
#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"
#include "KavelNativeApp/Views/OnboardingPresenter.h"
#include "KavelNativeApp/Views/Qt/LayoutCheck.h"
#include "KavelNativeApp/Views/Qt/ViewModel.h"
#include "KavelNativeApp/Views/Qt/WindowPlacement.h"
#include "QtTestApplication.h"
#include "TestSupport/Views/IdleViewActions.h"

#include <QFont>
#include <QFontInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <system_error>

using namespace kavel::views;
namespace app = kavel::app;
using namespace std::chrono_literals;

namespace {

// Stands in for the speech engine's side of the setup. It downloads nothing and keeps the two
// callbacks it is given, so a test plays the engine itself: progress takes a fraction and a title,
// and finished takes std::nullopt for success or the failure's text. Both are empty until a setup
// has been started, so the tests assert them before the first call.
struct SetupActions : testsupport::IdleViewActions {
    app::AppState& state;
    Progress progress;
    Finished finished;
    explicit SetupActions(app::AppState& s) : state(s) {}
    // The setup stays running until the test calls finished, which lets the running page be
    // checked at rest. A retry comes through here again and replaces both callbacks.
    void downloadModelForOnboarding(const app::BackendOption&, Progress p, Finished f) override {
        progress = std::move(p);
        finished = std::move(f);
    }
    // Answers with what the test put into the state, so a query for the permissions and the state
    // the page shows can't disagree.
    app::PermissionReadiness currentPermissionReadiness() override { return state.permissionReadiness(); }
};

class PageLayout : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The application has to exist before the fonts
    // are registered, because Qt's font database needs one.
    static void SetUpTestSuite() {
        kavel::views::viewtests::ensureApplication();
        const app::RuntimePaths resources{KAVEL_RESOURCES_DIR, std::nullopt, std::nullopt, KAVEL_RESOURCES_DIR};
        // Kept for the test of the font faces, which can't pass without the files. The layout
        // tests run either way, with whatever family Qt substitutes.
        fontsBundled = !app::AppFonts::bundledFontURLs(resources).empty();
        app::AppFonts::registerFonts(resources);
    }

    // Returns void because gtest's ASSERT macros need that. A failure is recorded and ends this
    // helper, while the calling test runs on.
    void show(const char* page, QSize size) { ASSERT_TRUE(kavel::views::viewtests::showPage(view, model, page, size)); }
    // showPage ties the root's size to the window's, so resizing the view is enough to resize the
    // page. The wait is needed because nested layouts take up the new size in a later polish pass.
    void resize(QSize size) {
        view.resize(size);
        settle();
    }
    void settle() { ASSERT_TRUE(kavel::views::viewtests::settle(view)); }
    // Checks the page as it is now and keeps its texts for the wording checks.
    void check(const std::string& what) {
        // The trace names the page and the window in a failure's output, as in "home at 1022x745".
        SCOPED_TRACE(what + " at " + std::to_string(view.width()) + "x" + std::to_string(view.height()));
        EXPECT_THAT(layoutProblems(view.rootObject(), view.size()), ::testing::IsEmpty());
        // The list grows over the pages and sizes of one test and is not cleared between them.
        for (auto& text : shownTexts(view.rootObject())) texts.push_back(std::move(text));
    }
    // Tells whether a text was on screen at some earlier check in this test, not whether it is
    // there now. It compares whole strings: "Menu" is not found in "Hold Menu to transcribe".
    bool shown(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }

    inline static bool fontsBundled = false;
    // The order of these members matters. The actions refer to the state, the model to both, and
    // the page in the view to the model; destruction runs in reverse, so the view goes before the
    // objects its bindings read.
    app::AppState state;
    SetupActions actions{state};
    ViewModel model{state, actions};
    QQuickView view;
    std::vector<std::string> texts;
};

// Puts ordinary content into the state: dictations, statistics, a name, one custom word, a ready
// engine and permissions that still need action. A test that wants another state sets it after
// this call, or it is overwritten here.
void fill(app::AppState& state) {
    std::vector<kavel::DictationRecord> rows;
    const auto now = std::chrono::system_clock::now();
    const char* samples[] = {
        "Let's move the design review to Thursday afternoon so the whole team can join.",
        "Remind me to send the quarterly numbers to Priya before the board meeting, and ask her whether the "
        "figures for the second half include the new office.",
        "Add oat milk, basil and two lemons to the shopping list.",
    };
    for (int i = 0; i < 3; ++i) {
        kavel::DictationRecord r;
        r.id = 10 - i;
        // The rows lie 0, 20 and 40 hours back, newest first. Forty hours is more than a day, so
        // they fall on at least two dates whatever the time of the run.
        r.timestamp = platform::formatISO8601(now - std::chrono::hours(20 * i));
        r.rawText = samples[i];
        rows.push_back(r);
    }
    state.setDictationRows(rows);
    kavel::DictationStats stats;
    stats.totalWords = 18432;
    stats.totalSessions = 612;
    stats.averageWPM = 148.6;
    state.setDictationStats(stats);
    // The settings are copied, changed and set back whole, so the ones not named here, the
    // shortcut among them, keep their defaults.
    auto config = state.config();
    config.userName = "Maya";
    config.customWords.push_back(app::CustomWord::make("kubernetes", "Kubernetes"));
    state.setConfig(config);
    state.setTranscriptionReadiness(app::TranscriptionReadiness::ready());
    // Buttons in every permission row: the longest title, "Open System Settings", included.
    state.setPermissionReadiness({app::PermissionState::requestable, app::PermissionState::settingsRequired,
                                  app::PermissionState::settingsRequired});
}

// The windows the program opens on a screen of this size: fitted into it with openbox's thin frame,
// as on a 1024 x 768 screen, where the dashboard is 1022 wide.
QSize dashboardOn(QSize screen) {
    // The margins are left, top, right and bottom. On 1024 x 768 they leave 1024 - 1 - 1 = 1022 by
    // 768 - 22 - 1 = 745, the size the fixture test below opens the dashboard at.
    return WindowPlacement::fit(QRect(QPoint(0, 0), screen), QMargins(1, 22, 1, 1), WindowPlacement::dashboardSize,
                                WindowPlacement::dashboardOrigin)
        .size();
}
QSize onboardingOn(QSize screen) {
    // Has no origin to pass, unlike the dashboard, and needs none here, as just the size is taken
    // from the result.
    return WindowPlacement::fit(QRect(QPoint(0, 0), screen), QMargins(1, 22, 1, 1), WindowPlacement::onboardingSize,
                                std::nullopt)
        .size();
}
// The tests open their page at the first entry and then resize the same page through both.
constexpr QSize screens[] = {{1024, 768}, {1280, 800}};

// The items of that name in the item tree (a repeater's rows are no QObject children of the page).
std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const char* name) {
    // The pointers are borrowed from the page, so they are fetched anew after each change of page
    // rather than kept.
    std::vector<QQuickItem*> found;
    // A std::function, because the lambda has to call itself by name. The order is depth first, a
    // parent before its children.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String(name)) found.push_back(item);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(root);
    return found;
}

// What a failed setup of the offered model says, as the speech engine words it: a 404 from the
// default hub, and the longest, the file system refusing the finished download in a long home folder.
std::vector<std::string> setupFailures() {
    using Whisper = app::WhisperCppTranscriber;
    // The file is that of the model a default configuration selects, so a change of that default
    // changes the first failure's ending, which a test below asserts.
    const std::string file = Whisper::modelFiles().at(app::AppConfig{}.sttModel);
    const Whisper defaultHub{Whisper::Settings{}};
    const std::filesystem::path models = "/home/bartholomew.featherstonehaugh-cholmondeley/.cache/kavel/models";
    // The order is part of the contract: callers take entry 0 for the HTTP failure. The exceptions
    // are temporaries, so each what() is copied into a string before they are gone.
    return {
        Whisper::TranscriberError::modelDownloadFailed("HTTP 404 for " + defaultHub.downloadAddress(file)).what(),
        std::filesystem::filesystem_error("cannot rename", models / ".6f1d2c9e-0b7a-4e53-9a61-3c2f8d4b7e10.download",
                                          models / file, std::make_error_code(std::errc::no_space_on_device))
            .what(),
    };
}

// Texts from outside at their longest: a long name, a custom word with its replacement, a dictated
// address without a space to break at.
void fillLong(app::AppState& state) {
    // The ordinary samples stay beside the long ones. The test of the failure states counts on
    // this: it looks for the short "Kubernetes" among long replacements.
    fill(state);
    auto rows = state.dictationRows();
    // A copy of the newest row keeps its timestamp, and inserting it in front keeps the newest
    // first. Its id 11 is free because fill uses 10, 9 and 8.
    kavel::DictationRecord r = rows.front();
    r.id = 11;
    r.rawText =
        "Send Priya the report at https://intranet.example.com/engineering/platform/speech/latency-reports/2026/"
        "december/weekly-summary-for-the-whole-team-including-the-appendix-and-raw-measurements.html before noon.";
    rows.insert(rows.begin(), r);
    state.setDictationRows(rows);
    auto config = state.config();
    config.userName = "Bartholomew Featherstonehaugh-Cholmondeley of Upper Middleton";
    config.customWords.push_back(app::CustomWord::make("featherstonehaugh-cholmondeley-worthington-internal-codename",
                                                       "Featherstonehaugh Cholmondeley Worthington Codename Project"));
    state.setConfig(config);
}

}  // namespace

// Tests the check itself. The other tests expect an empty list of problems, which would mean
// nothing if the check could not see a fault, so here it gets a fixture with known faults and two
// cuts it has to let pass.
TEST_F(PageLayout, TheCheckFindsButtonsCutOrOffTheWindowAndTextsCutShort) {
    // The dashboard provides the engine, the context and a window 1022 wide. Against that width a
    // button at x 1056 lies wholly outside, and one at x 1010 has 12 pixels left before the edge.
    show("Dashboard.qml", {1022, 745});
    QQmlComponent component(view.engine());
    // Beside the pages, so that their own button and card types are used.
    component.setData(R"(
        import QtQuick
        import QtQuick.Layouts
        import "Theme.js" as T
        Item {
            Card {
                x: 20; y: 20; width: 400; height: 100
                KButton { objectName: "squeezed"; x: 10; y: 10; width: 10; text: "Change" }
                Text { objectName: "preview"; x: 10; y: 40; width: 380; text: "A preview that may end in an ellipsis, because it keeps to two lines whatever the dictation holds, however long it goes on"; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight }
            }
            // Home's status header as it was: a one-line state held to its implicit width, which
            // drops the fraction of a pixel the word needs, beside a spacer with all the room.
            Card {
                x: 20; y: 140; width: 600; height: 60
                RowLayout {
                    x: 20; y: 20; width: 560
                    Text { text: "Attention needed"; font.family: T.body; font.pixelSize: 15; font.weight: Font.DemiBold }
                    Item { Layout.fillWidth: true }
                    Text { objectName: "squeezedState"; text: "Ready"; elide: Text.ElideRight; maximumLineCount: 1; horizontalAlignment: Text.AlignRight; Layout.fillWidth: true; Layout.maximumWidth: implicitWidth; font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium }
                }
            }
            // A one-line state beside a long title in a short row: cut, with no room to give.
            Card {
                x: 20; y: 220; width: 200; height: 60
                RowLayout {
                    x: 20; y: 20; width: 160
                    Text { text: "Attention needed"; font.family: T.body; font.pixelSize: 15; font.weight: Font.DemiBold }
                    Item { Layout.fillWidth: true }
                    Text { objectName: "shortRow"; text: "Model download failed: HTTP 404"; elide: Text.ElideRight; maximumLineCount: 1; Layout.fillWidth: true; Layout.maximumWidth: implicitWidth + 1; font.family: T.body; font.pixelSize: 12 }
                }
            }
            KButton { objectName: "pastTheEdge"; x: 1056; y: 300; kind: "link"; text: "Retry" }
            KButton { objectName: "atTheEdge"; x: 1010; y: 340; text: "Change" }
            Text { objectName: "squeezedTitle"; x: 20; y: 400; width: 0; elide: Text.ElideRight; text: "Health" }
        })",
                      QUrl("qrc:/KavelViews/LayoutCheckFixture.qml"));
    // The unique_ptr owns the fixture. The item parent set below is a visual one and takes no
    // ownership, and the fixture goes at the end of the test, before the view, which is a member.
    std::unique_ptr<QObject> fixture(component.create(view.rootContext()));
    ASSERT_TRUE(fixture) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(fixture.get());
    // Placed in the window's content item, not in the page, so the fixture's coordinates are the
    // window's own. The z of 1 draws it over the dashboard.
    item->setParentItem(view.contentItem());
    item->setZ(1);
    // Until the polish pass has run, the rows have not shared out their widths and a text's
    // truncated property says nothing about the final layout.
    settle();
    std::string found;
    // Just the fixture is examined, not the dashboard under it. Joining the problems into one
    // string lets a substring cover a name together with its numbers.
    for (const std::string& problem : layoutProblems(item, view.size())) found += problem + "\n";
    // At 10 pixels wide the button has no width left for its title, hence the 0 before the x.
    EXPECT_THAT(found, ::testing::HasSubstr("control squeezed 'Change' shows 0x"));
    EXPECT_THAT(found, ::testing::HasSubstr("control pastTheEdge 'Retry' 1056,"));
    EXPECT_THAT(found, ::testing::HasSubstr("control atTheEdge 'Change' 1010,"));
    EXPECT_THAT(found, ::testing::HasSubstr("text squeezedTitle 'Health'"));
    EXPECT_THAT(found, ::testing::HasSubstr("cut short"));
    // This text is cut by its own limit of two lines, which is a chosen ellipsis and not a layout
    // fault.
    EXPECT_THAT(found, ::testing::Not(::testing::HasSubstr("preview")));
    auto* squeezedState = item->findChild<QQuickItem*>("squeezedState");
    ASSERT_TRUE(squeezedState);
    // Guards the fixture: if the word were no longer cut, the next expectation would not be
    // testing the case it is for.
    ASSERT_TRUE(squeezedState->property("truncated").toBool()) << "the old header no longer cuts the word";
    EXPECT_THAT(found, ::testing::HasSubstr("text squeezedState 'Ready'"));
    auto* shortRow = item->findChild<QQuickItem*>("shortRow");
    // The text has to be really cut here. Otherwise its absence from the report would just show
    // that it fitted.
    ASSERT_TRUE(shortRow && shortRow->property("truncated").toBool());
    // The counterpart of squeezedState: both are one-line texts that end in an ellipsis, but this
    // row has no spare width to give, so the check lets it pass, while "Ready" was cut beside an
    // empty spacer.
    EXPECT_THAT(found, ::testing::Not(::testing::HasSubstr("shortRow")));
}

// Home's status header in every state of the engine, at the dashboard's size on both small
// screens: the state and its short readiness text are shown whole, and the check agrees.
TEST_F(PageLayout, HomeShowsEveryStateOfItsStatusHeaderWhole) {
    fill(state);
    // Has to follow fill, which leaves the three permissions in need of action. With them granted,
    // the engine's readiness is what varies in this test.
    state.setPermissionReadiness(
        {app::PermissionState::granted, app::PermissionState::granted, app::PermissionState::granted});
    show("Dashboard.qml", dashboardOn(screens[0]));
    state.setSelectedTab(app::DashboardTab::home);
    using R = app::TranscriptionReadiness;
    // Each readiness is paired with the exact text expected on the page. The fraction appears as a
    // whole percentage: 0.42 as 42%, and 1 as 100% after the given title.
    const std::pair<R, const char*> states[] = {
        {R::ready(), "Ready"},
        {R::warmingUp(), "Warming up"},
        {R::notDownloaded(), "Not downloaded"},
        {R::downloading(0.42, ""), "Downloading 42%"},
        {R::downloading(1, "Downloading Kavel..."), "Downloading Kavel... 100%"}};
    for (QSize screen : screens) {
        resize(dashboardOn(screen));
        for (const auto& [readiness, title] : states) {
            state.setTranscriptionReadiness(readiness);
            settle();
            const std::string what =
                std::string(title) + " at " + std::to_string(view.width()) + "x" + std::to_string(view.height());
            SCOPED_TRACE(what);
            // The truncated property is asked directly because the layout check lets a one-line
            // text pass when its row has no room to give, as the shortRow case shows. This header
            // has to be whole even then.
            for (const char* name : {"statusTitle", "readiness"}) {
                QQuickItem* text = view.rootObject()->findChild<QQuickItem*>(name);
                ASSERT_TRUE(text) << name;
                EXPECT_FALSE(text->property("truncated").toBool())
                    << name << " '" << text->property("text").toString().toStdString() << "' drawn " << text->width()
                    << " wide";
            }
            EXPECT_EQ(view.rootObject()->findChild<QQuickItem*>("readiness")->property("text").toString().toStdString(),
                      title);
            check("home, " + what);
        }
    }
}

// A failed setup, a missing sound server and denied permissions, with the longest outside texts:
// every page and the setup step keep their texts and controls inside their cards and the window,
// on both small screens.
TEST_F(PageLayout, FailureStatesKeepEveryTextAndControlInsideOnSmallScreens) {
    fillLong(state);
    const std::vector<std::string> failures = setupFailures();
    // Pins the wording before any layout is checked, so a changed address or default model stops
    // the test here instead of quietly testing a shorter text.
    ASSERT_THAT(failures[0], ::testing::StartsWith("Model download failed: HTTP 404 for https://huggingface.co/"));
    ASSERT_THAT(failures[0], ::testing::EndsWith("/ggml-small.en.bin"));
    show("Dashboard.qml", dashboardOn(screens[0]));
    const std::pair<app::PermissionReadiness, const char*> permissionStates[] = {
        {{app::PermissionState::settingsRequired, app::PermissionState::settingsRequired,
          app::PermissionState::settingsRequired},
         "no sound server, permissions denied"},
        {{app::PermissionState::requestable, app::PermissionState::granted, app::PermissionState::settingsRequired},
         "a permission to ask for"},
    };
    // Two screens, two failures, two sets of permissions and four tabs make 32 checks on one page
    // that stays loaded, so changes of state are tested as well as fresh states.
    for (QSize screen : screens) {
        resize(dashboardOn(screen));
        for (const std::string& failure : failures) {
            state.setTranscriptionReadiness(app::TranscriptionReadiness::failed(failure));
            for (const auto& [permissions, what] : permissionStates) {
                state.setPermissionReadiness(permissions);
                // The first element spells out std::pair because the list's type is deduced from
                // it; the bare braces after it convert to that type.
                for (auto [tab, name] : {std::pair{app::DashboardTab::home, "home"},
                                         {app::DashboardTab::history, "history"},
                                         {app::DashboardTab::dictionary, "dictionary"},
                                         {app::DashboardTab::settings, "settings"}}) {
                    state.setSelectedTab(tab);
                    settle();
                    check(std::string(name) + ", " + what + ", " + failure);
                }
                // A short word keeps to one line beside a long one: the wrapping takes only what is short of room.
                state.setSelectedTab(app::DashboardTab::dictionary);
                // The loop above ended on Settings, so the dictionary has to be laid out again
                // before its line counts mean anything.
                settle();
                // Counting the matches keeps the loop honest: with a renamed item or an empty list
                // it would run through without checking anything.
                int shortWords = 0;
                for (QQuickItem* word : itemsNamed(view.rootObject(), "replacement")) {
                    // The long replacement may wrap, so it is passed over.
                    if (word->property("text").toString() != "Kubernetes") continue;
                    ++shortWords;
                    EXPECT_EQ(word->property("lineCount").toInt(), 1) << "the replacement wrapped with room to spare";
                }
                EXPECT_EQ(shortWords, 1);
            }
        }
        // Recording a shortcut: the longer button title.
        model.toggleShortcutRecording();
        settle();
        check("settings recording a shortcut");
        model.toggleShortcutRecording();
        settle();
    }
    EXPECT_TRUE(shown(failures[0])) << "the whole failure, on Home and in Settings";
    EXPECT_TRUE(shown("Health"));
    EXPECT_TRUE(shown("Retry"));
    EXPECT_TRUE(shown("Change"));
    EXPECT_TRUE(shown("Clear"));

    // The onboarding gets its own actions, model and window but shares the state, and so the long
    // user name. They are declared in the order they depend on each other, so the window is
    // destroyed first.
    SetupActions setupActions(state);
    ViewModel onboardingModel(state, setupActions);
    QQuickView onboarding;
    // The state still holds the last failure from the dashboard loop, and the onboarding has to
    // begin as if no setup had been tried.
    state.setTranscriptionReadiness(app::TranscriptionReadiness::notDownloaded());
    ASSERT_TRUE(
        kavel::views::viewtests::showPage(onboarding, onboardingModel, "Onboarding.qml", onboardingOn(screens[0])));
    onboardingModel.setOnboardingName(QString::fromStdString(state.config().userName));
    // This press leaves the welcome step for the setup step; the one inside the loop starts the
    // download.
    onboardingModel.onboardingPrimary();
    for (const std::string& failure : failures) {
        onboardingModel.onboardingPrimary();  // start (or retry) the setup
        ASSERT_TRUE(setupActions.finished);
        // The failure arrives by both paths, in the shared state and through the callback. The
        // second round then starts from a failed setup, so its press is the retry.
        state.setTranscriptionReadiness(app::TranscriptionReadiness::failed(failure));
        setupActions.finished(failure);
        for (QSize size : {onboardingOn(screens[0]), onboardingOn(screens[1]), WindowPlacement::onboardingMinimum}) {
            onboarding.resize(size);
            // The fixture's own helpers work on its member view, so this second window is settled
            // and checked by direct calls.
            ASSERT_TRUE(kavel::views::viewtests::settle(onboarding));
            SCOPED_TRACE("setup failed with " + failure + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            EXPECT_THAT(layoutProblems(onboarding.rootObject(), onboarding.size()), ::testing::IsEmpty());
            const auto onboardingTexts = shownTexts(onboarding.rootObject());
            EXPECT_THAT(onboardingTexts, ::testing::Contains(failure));
        }
    }
}

TEST_F(PageLayout, TitlesAndBodyTextUseTheApplicationsFaces) {
    // Skipped, not failed, when the files are absent: Qt would substitute another family and the
    // comparison would tell nothing about the pages.
    if (!fontsBundled)
        GTEST_SKIP() << "no font files in " KAVEL_RESOURCES_DIR "/fonts (scripts/bootstrap fetches them)";
    fill(state);
    show("Dashboard.qml", WindowPlacement::dashboardSize);
    auto face = [&](const char* name) {
        // QFontInfo gives the family really in use, while the font property alone gives the one
        // asked for, which would match even if the font had never been registered. A missing item
        // yields "(none)", so the comparison fails with a readable text.
        QQuickItem* text = view.rootObject()->findChild<QQuickItem*>(name);
        return text ? QFontInfo(text->property("font").value<QFont>()).family().toStdString() : std::string("(none)");
    };
    EXPECT_THAT(face("greeting"), ::testing::StartsWith("Outfit"));
    EXPECT_EQ(face("speakHint"), "Plus Jakarta Sans");
}

TEST_F(PageLayout, EveryDashboardPageKeepsItsContentInsideItsCardsAndWindow) {
    fill(state);
    show("Dashboard.qml", WindowPlacement::dashboardSize);
    // The preferred size comes first, then the minimum, with four tabs at each: eight checks whose
    // texts are looked up together below.
    for (QSize size : {WindowPlacement::dashboardSize, WindowPlacement::dashboardMinimum}) {
        resize(size);
        for (auto [tab, name] : {std::pair{app::DashboardTab::home, "home"},
                                 {app::DashboardTab::history, "history"},
                                 {app::DashboardTab::dictionary, "dictionary"},
                                 {app::DashboardTab::settings, "settings"}}) {
            state.setSelectedTab(tab);
            settle();
            check(name);
        }
    }
    // fill leaves the shortcut at its default, so these lines also pin the name the default key
    // has on this platform.
    EXPECT_TRUE(shown("Hold Menu to transcribe"));
    EXPECT_TRUE(shown("Hold Menu to speak. Kavel keeps transcription on this device."));
    EXPECT_TRUE(shown("Menu")) << "the settings' shortcut badge";
    // Appears because fill sets two of the permissions to settingsRequired.
    EXPECT_TRUE(shown("Open System Settings"));
}

TEST_F(PageLayout, EveryOnboardingStepKeepsItsContentInsideItsCardsAndWindow) {
    state.setTranscriptionReadiness(app::TranscriptionReadiness::notDownloaded());
    state.setPermissionReadiness({app::PermissionState::requestable, app::PermissionState::settingsRequired,
                                  app::PermissionState::settingsRequired});
    show("Onboarding.qml", WindowPlacement::onboardingSize);
    // Leaves the window at its minimum, so the next step is entered at that size and then grown
    // back to the preferred one.
    auto both = [&](const std::string& step) {
        for (QSize size : {WindowPlacement::onboardingSize, WindowPlacement::onboardingMinimum}) {
            resize(size);
            check(step);
        }
    };
    model.setOnboardingName("Maya");
    both("welcome");
    model.onboardingPrimary();
    both("setup");
    // The press before this one moved on from the welcome step; this one starts the setup, which
    // hands the callbacks to the actions.
    model.onboardingPrimary();
    // Calling an empty std::function throws, so the test stops here if the button started nothing.
    ASSERT_TRUE(actions.progress);
    actions.progress(0.38, "Downloading Kavel...");
    settle();
    both("setup running");
    // Success moves the onboarding on to step 2 by itself, without another press.
    actions.finished(std::nullopt);
    settle();
    ASSERT_EQ(model.onboardingStep(), 2);
    both("permissions");
    // The cards form one centred block 520 wide.
    QQuickItem* cards = view.rootObject()->findChild<QQuickItem*>("permissionCards");
    ASSERT_TRUE(cards);
    // Mapped to the scene because an item's own position is relative to its parent, while the
    // centre is compared with the window's.
    const QRectF block = cards->mapRectToScene(QRectF(0, 0, cards->width(), cards->height()));
    EXPECT_DOUBLE_EQ(block.width(), 520);
    // One pixel of tolerance, as centring an odd remainder can fall on half a pixel.
    EXPECT_NEAR(block.center().x(), view.width() / 2.0, 1);
    EXPECT_TRUE(shown("Needs action"));
    EXPECT_TRUE(shown("Grant Access"));
    // No sound server: the microphone card's longer text still fits.
    state.setPermissionReadiness({app::PermissionState::settingsRequired, app::PermissionState::settingsRequired,
                                  app::PermissionState::settingsRequired});
    settle();
    both("permissions without a sound server");
    EXPECT_TRUE(shown(OnboardingPresenter::noSoundServerText));
    state.setPermissionReadiness(
        {app::PermissionState::granted, app::PermissionState::granted, app::PermissionState::granted});
    settle();
    both("permissions granted");
    model.onboardingPrimary();
    ASSERT_EQ(model.onboardingStep(), 3);
    both("shortcut");
    EXPECT_TRUE(shown("Menu")) << "the chosen key";
    EXPECT_TRUE(shown("Supported: Menu, Right Super, Ctrl, Alt, Shift"));
}

TEST_F(PageLayout, NoTextNamesAnotherPlatformOrItsKeys) {
    fill(state);
    show("Dashboard.qml", WindowPlacement::dashboardSize);
    for (auto tab : {app::DashboardTab::home, app::DashboardTab::history, app::DashboardTab::dictionary,
                     app::DashboardTab::settings}) {
        state.setSelectedTab(tab);
        settle();
        // Gathers the texts without the layout check, as just the wording matters here.
        for (auto& text : shownTexts(view.rootObject())) texts.push_back(std::move(text));
    }
    SetupActions onboardingActions(state);
    ViewModel onboardingModel(state, onboardingActions);
    QQuickView onboarding;
    // Set before the source is loaded, so that the page's bindings find the model when they are
    // first evaluated.
    onboarding.rootContext()->setContextProperty("kavel", &onboardingModel);
    onboarding.setSource(QUrl("qrc:/KavelViews/Onboarding.qml"));
    ASSERT_EQ(onboarding.status(), QQuickView::Ready);
    onboarding.show();
    // Every step's texts, visible or not: the step layout holds them all.
    std::function<void(QQuickItem*)> every = [&](QQuickItem* item) {
        // Matched by class name because Qt Quick keeps this class in its private headers, so there
        // is no public type to cast to.
        if (item->inherits("QQuickText")) texts.push_back(item->property("text").toString().toStdString());
        for (QQuickItem* child : item->childItems()) every(child);
    };
    settle();
    every(onboarding.rootObject());
    // The word boundaries and the case matter: "Mac" is found as a word of its own but not in
    // "Machine", and "option" in lower case passes.
    const std::regex foreign(R"(\b(Fn|Cmd|Option|macOS|Mac|Apple)\b)");
    for (const std::string& text : texts) EXPECT_FALSE(std::regex_search(text, foreign)) << text;
}
