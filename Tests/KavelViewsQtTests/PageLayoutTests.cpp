// Every dashboard page and onboarding step laid out with the application's fonts, at the size the
// window asks for and at its minimum: nothing is drawn outside its card or its window, and the
// texts name this platform and the keys an X11 user presses.
#include "KavelNativeApp/Controller/Qt/AppFonts.h"
#include "KavelNativeApp/Views/OnboardingPresenter.h"
#include "KavelNativeApp/Views/Qt/LayoutCheck.h"
#include "KavelNativeApp/Views/Qt/ViewModel.h"
#include "KavelNativeApp/Views/Qt/WindowPlacement.h"
#include "QtTestApplication.h"
#include "TestSupport/Views/IdleViewActions.h"

#include <QFont>
#include <QFontInfo>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using namespace kavel::views;
namespace app = kavel::app;
using namespace std::chrono_literals;

namespace {

struct SetupActions : testsupport::IdleViewActions {
    app::AppState& state;
    Progress progress;
    Finished finished;
    explicit SetupActions(app::AppState& s) : state(s) {}
    void downloadModelForOnboarding(const app::BackendOption&, Progress p, Finished f) override {
        progress = std::move(p);
        finished = std::move(f);
    }
    app::PermissionReadiness currentPermissionReadiness() override { return state.permissionReadiness(); }
};

class PageLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kavel::views::viewtests::ensureApplication();
        const app::RuntimePaths resources{KAVEL_RESOURCES_DIR, std::nullopt, std::nullopt, KAVEL_RESOURCES_DIR};
        fontsBundled = !app::AppFonts::bundledFontURLs(resources).empty();
        app::AppFonts::registerFonts(resources);
    }

    void show(const char* page, QSize size) { ASSERT_TRUE(kavel::views::viewtests::showPage(view, model, page, size)); }
    void resize(QSize size) {
        view.resize(size);
        settle();
    }
    void settle() { ASSERT_TRUE(kavel::views::viewtests::settle(view)); }
    // Checks the page as it is now and keeps its texts for the wording checks.
    void check(const std::string& what) {
        SCOPED_TRACE(what + " at " + std::to_string(view.width()) + "x" + std::to_string(view.height()));
        EXPECT_THAT(layoutProblems(view.rootObject(), view.size()), ::testing::IsEmpty());
        for (auto& text : shownTexts(view.rootObject())) texts.push_back(std::move(text));
    }
    bool shown(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }

    inline static bool fontsBundled = false;
    app::AppState state;
    SetupActions actions{state};
    ViewModel model{state, actions};
    QQuickView view;
    std::vector<std::string> texts;
};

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
    auto config = state.config();
    config.userName = "Maya";
    config.customWords.push_back(app::CustomWord::make("kubernetes", "Kubernetes"));
    state.setConfig(config);
    state.setTranscriptionReadiness(app::TranscriptionReadiness::ready());
    // Buttons in every permission row: the longest title, "Open System Settings", included.
    state.setPermissionReadiness({app::PermissionState::requestable, app::PermissionState::settingsRequired,
                                  app::PermissionState::settingsRequired});
}

}  // namespace

TEST_F(PageLayout, TitlesAndBodyTextUseTheApplicationsFaces) {
    if (!fontsBundled)
        GTEST_SKIP() << "no font files in " KAVEL_RESOURCES_DIR "/fonts (scripts/bootstrap fetches them)";
    fill(state);
    show("Dashboard.qml", WindowPlacement::dashboardSize);
    auto face = [&](const char* name) {
        QQuickItem* text = view.rootObject()->findChild<QQuickItem*>(name);
        return text ? QFontInfo(text->property("font").value<QFont>()).family().toStdString() : std::string("(none)");
    };
    EXPECT_THAT(face("greeting"), ::testing::StartsWith("Outfit"));
    EXPECT_EQ(face("speakHint"), "Plus Jakarta Sans");
}

TEST_F(PageLayout, EveryDashboardPageKeepsItsContentInsideItsCardsAndWindow) {
    fill(state);
    show("Dashboard.qml", WindowPlacement::dashboardSize);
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
    EXPECT_TRUE(shown("Hold Menu to transcribe"));
    EXPECT_TRUE(shown("Hold Menu to speak. Kavel keeps transcription on this device."));
    EXPECT_TRUE(shown("Menu")) << "the settings' shortcut badge";
    EXPECT_TRUE(shown("Open System Settings"));
}

TEST_F(PageLayout, EveryOnboardingStepKeepsItsContentInsideItsCardsAndWindow) {
    state.setTranscriptionReadiness(app::TranscriptionReadiness::notDownloaded());
    state.setPermissionReadiness({app::PermissionState::requestable, app::PermissionState::settingsRequired,
                                  app::PermissionState::settingsRequired});
    show("Onboarding.qml", WindowPlacement::onboardingSize);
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
    model.onboardingPrimary();
    ASSERT_TRUE(actions.progress);
    actions.progress(0.38, "Downloading Kavel...");
    settle();
    both("setup running");
    actions.finished(std::nullopt);
    settle();
    ASSERT_EQ(model.onboardingStep(), 2);
    both("permissions");
    // The cards form one centred block 520 wide.
    QQuickItem* cards = view.rootObject()->findChild<QQuickItem*>("permissionCards");
    ASSERT_TRUE(cards);
    const QRectF block = cards->mapRectToScene(QRectF(0, 0, cards->width(), cards->height()));
    EXPECT_DOUBLE_EQ(block.width(), 520);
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
        for (auto& text : shownTexts(view.rootObject())) texts.push_back(std::move(text));
    }
    SetupActions onboardingActions(state);
    ViewModel onboardingModel(state, onboardingActions);
    QQuickView onboarding;
    onboarding.rootContext()->setContextProperty("kavel", &onboardingModel);
    onboarding.setSource(QUrl("qrc:/KavelViews/Onboarding.qml"));
    ASSERT_EQ(onboarding.status(), QQuickView::Ready);
    onboarding.show();
    // Every step's texts, visible or not: the step layout holds them all.
    std::function<void(QQuickItem*)> every = [&](QQuickItem* item) {
        if (item->inherits("QQuickText")) texts.push_back(item->property("text").toString().toStdString());
        for (QQuickItem* child : item->childItems()) every(child);
    };
    settle();
    every(onboarding.rootObject());
    const std::regex foreign(R"(\b(Fn|Cmd|Option|macOS|Mac|Apple)\b)");
    for (const std::string& text : texts) EXPECT_FALSE(std::regex_search(text, foreign)) << text;
}
