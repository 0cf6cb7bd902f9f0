#include "KavelNativeApp/Controller/HotkeyMonitor.h"
#include "KavelNativeApp/Controller/PasteController.h"
#include "KavelNativeApp/Controller/Qt/ClipboardPasteboard.h"
#include "Platform/Core/Environment.h"
#include "Platform/Desktop/X11ActiveWindowObserver.h"
#include "Platform/Desktop/X11DesktopSession.h"
#include "Platform/Desktop/X11KeyEventSource.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/Desktop/X11TestApplication.h"
#include "TestSupport/Hotkey/RecordedHotkeyCalls.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

extern char** environ;

using kavel::app::PasteController;
using platform::KeyEvent;
using testsupport::processEventsUntil;
using testsupport::runServingEvents;
using testsupport::startX11TestApplication;

namespace {

class PasteTarget {
public:
    /// `pasteDelay`: the seconds from the paste shortcut's arrival to the target's read of the clipboard.
    explicit PasteTarget(std::optional<double> pasteDelay = std::nullopt) {
        output_ = dir_ / "text.txt";
        std::string program = KAVEL_PASTE_TARGET;
        std::string file = output_.string();
        std::string delay = pasteDelay ? std::to_string(*pasteDelay) : "";
        char* argv[] = {program.data(), file.data(), pasteDelay ? delay.data() : nullptr, nullptr};
        posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ);
        // xdotool search walks every window of the display and dies on the X error of one that
        // closes under it (the window of an earlier test going away), printing nothing: search
        // again until it names the window.
        processEventsUntil(
            [&] {
                window_ = runServingEvents(
                    {"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid_)});
                window_ = window_.substr(0, window_.find('\n'));
                return !window_.empty();
            },
            60);
        if (window_.empty()) return;
        // A paste goes to the active window: the window manager must have made it so.
        processEventsUntil(
            [&] {
                runServingEvents({"timeout", "10", "xdotool", "windowactivate", "--sync", window_});
                runServingEvents({"timeout", "10", "xdotool", "windowfocus", "--sync", window_});
                std::string active = runServingEvents({"timeout", "10", "xdotool", "getactivewindow"});
                return active.substr(0, active.find('\n')) == window_;
            },
            60);
    }
    ~PasteTarget() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string text() const { return testsupport::readFile(output_); }
    bool waitForText(const std::string& expected) {
        return processEventsUntil([&] { return text() == expected; });
    }
    pid_t pid() const { return pid_; }

private:
    testsupport::TemporaryDirectory dir_;
    std::filesystem::path output_;
    pid_t pid_ = 0;
    std::string window_;
};

QByteArray pngBytes() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startX11TestApplication(); }
    void SetUp() override {
        ASSERT_TRUE(platform::environmentHas("KAVEL_X11_UP")) << "needs an X server: run under scripts/with-services";
    }

    testsupport::VirtualClockExecutor main;
    kavel::app::ClipboardPasteboard pasteboard;
    platform::X11DesktopSession desktop;
    PasteController paste{pasteboard, desktop, main, std::string("KavelAppDesktopTests")};
};

}  // namespace

TEST_F(Desktop, PasteReachesTheTargetAndEveryOldFormatComesBack) {
    auto* old = new QMimeData;
    old->setText("old text");
    old->setData("image/png", pngBytes());
    QGuiApplication::clipboard()->setMimeData(old);

    PasteTarget target;
    auto front = desktop.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processID, target.pid());
    ASSERT_EQ(paste.paste("pasted words", front), PasteController::Result::pasted);
    main.advance(PasteController::pasteDelay);
    EXPECT_TRUE(target.waitForText("pasted words")) << target.text();
    main.advance(PasteController::restoreDelay);

    EXPECT_EQ(runServingEvents({"timeout", "10", "xclip", "-o", "-selection", "clipboard"}), "old text");
    const std::string png =
        runServingEvents({"timeout", "10", "xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
    EXPECT_EQ(png, pngBytes().toStdString());
}

// A busy application handles the paste shortcut late: it still pastes the dictation, not the old
// contents, and the old contents come back once it has read the text.
TEST_F(Desktop, ALateTargetPastesTheTextAndTheOldContentsComeBackAfter) {
    QGuiApplication::clipboard()->setText("old secret");
    PasteTarget target(1.0);
    ASSERT_EQ(paste.paste("dictated words", desktop.frontmostApplication()), PasteController::Result::pasted);
    main.advance(PasteController::pasteDelay + PasteController::restoreDelay);
    EXPECT_TRUE(target.waitForText("dictated words")) << target.text();
    main.advance(PasteController::restoreDelay);
    EXPECT_EQ(runServingEvents({"timeout", "10", "xclip", "-o", "-selection", "clipboard"}), "old secret");
}

TEST_F(Desktop, ACopyMadeBeforeTheRestoreIsKept) {
    QGuiApplication::clipboard()->setText("old text");
    PasteTarget target;
    ASSERT_EQ(paste.paste("dictated", desktop.frontmostApplication()), PasteController::Result::pasted);
    const int64_t before = pasteboard.changeCount();
    // xclip stays in the foreground serving its copy, so the test can end it by its pid.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    char* argv[] = {const_cast<char*>("xclip"),      const_cast<char*>("-i"),        const_cast<char*>("-quiet"),
                    const_cast<char*>("-selection"), const_cast<char*>("clipboard"), nullptr};
    pid_t copier = 0;
    ASSERT_EQ(posix_spawnp(&copier, "xclip", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    (void)!write(input[1], "copied meanwhile", 16);
    close(input[1]);
    ASSERT_TRUE(processEventsUntil([&] { return pasteboard.changeCount() != before; }));
    main.advance(PasteController::pasteDelay + PasteController::takeBound);
    processEventsUntil([] { return false; }, 0.2);  // let the restore's clipboard traffic settle
    EXPECT_EQ(runServingEvents({"timeout", "10", "xclip", "-o", "-selection", "clipboard"}), "copied meanwhile");
    kill(copier, SIGTERM);
    waitpid(copier, nullptr, 0);
}

TEST_F(Desktop, NoTargetOrOwnWindowLeavesTheTextOnThePasteboard) {
    EXPECT_EQ(paste.paste("", std::nullopt), PasteController::Result::nothingToPaste);
    EXPECT_EQ(paste.paste("kept", std::nullopt), PasteController::Result::noTarget);
    platform::DesktopApplication self{1, getpid(), std::string("Other")};
    EXPECT_EQ(paste.paste("kept", self), PasteController::Result::noTarget);
    EXPECT_EQ(paste.copyOnly("copied"), PasteController::Result::copied);
    EXPECT_EQ(runServingEvents({"timeout", "10", "xclip", "-o", "-selection", "clipboard"}), "copied");
    EXPECT_EQ(main.pendingCount(), 0);
}

TEST_F(Desktop, TypeTextSendsWholeCharactersOfSeveralCodePoints) {
    PasteTarget target;
    const std::string text = "Cafe\u0301 \U0001F1EB\U0001F1F7 na\u00efve";
    paste.typeText(text);
    EXPECT_TRUE(target.waitForText(text)) << target.text();
}

TEST_F(Desktop, RawKeyEventsDriveTheHotkeyMonitor) {
    auto keys = std::make_shared<platform::X11KeyEventSource>();
    std::mutex mutex;
    std::vector<KeyEvent> seen;
    kavel::app::HotkeyMonitor monitor(main, keys);
    std::vector<std::string> calls;
    monitor.targetKeyCode = 63;
    monitor.onPrepare = [&] { calls.push_back("prepare"); };
    monitor.onStart = [&] { calls.push_back("start"); };
    monitor.onStop = [&] { calls.push_back("stop"); };
    monitor.onEscapePressed = [&] { calls.push_back("escape"); };
    monitor.start();
    ASSERT_TRUE(monitor.isRunning());
    auto pumpUntil = [&](size_t count) {
        return processEventsUntil([&] {
            main.runUntilIdle();
            return calls.size() >= count;
        });
    };
    runServingEvents({"timeout", "10", "xdotool", "keydown", "Menu"});
    ASSERT_TRUE(processEventsUntil([&] {
        main.runUntilIdle();
        return main.pendingCount() == 2;  // the prepare and start jobs of the hold
    }));
    main.advance(0.3);
    runServingEvents({"timeout", "10", "xdotool", "keyup", "Menu"});
    EXPECT_TRUE(pumpUntil(3));
    runServingEvents({"timeout", "10", "xdotool", "key", "Escape"});
    EXPECT_TRUE(pumpUntil(4));
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "start", "stop", "escape"}));
    monitor.stop();
}

namespace {

// Another X client of the session, for grabs the monitor has to live with.
class OtherClient {
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() {
        if (!savedModifiers_.empty()) setModifierMapping(savedModifiers_);
        xcb_disconnect(connection_);
    }
    /// The modifier bits `key` sets (0 when none).
    uint16_t modifierOf(uint8_t key) const {
        const auto map = modifierMapping();
        const size_t perModifier = map.size() / 8;
        uint16_t bits = 0;
        for (size_t i = 0; key != 0 && i < map.size(); ++i)
            if (map[i] == key) bits = static_cast<uint16_t>(bits | (1u << (i / perModifier)));
        return bits;
    }
    /// Takes `key` out of the modifier map, as on a keyboard without it; the map comes back when
    /// this client goes.
    bool clearModifierOf(uint8_t key) {
        auto map = modifierMapping();
        if (savedModifiers_.empty()) savedModifiers_ = map;
        std::replace(map.begin(), map.end(), key, uint8_t(0));
        return setModifierMapping(map);
    }
    /// The first X key whose unshifted keysym is `keysym`; 0 when none is.
    uint8_t keyFor(xcb_keysym_t keysym) const {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr);
        uint8_t found = 0;
        const xcb_keysym_t* keysyms = reply ? xcb_get_keyboard_mapping_keysyms(reply) : nullptr;
        for (int i = 0; keysyms && i < count && !found; ++i)
            if (keysyms[i * reply->keysyms_per_keycode] == keysym) found = static_cast<uint8_t>(setup->min_keycode + i);
        std::free(reply);
        return found;
    }
    /// A passive grab of the key with `modifiers` on the root window; false when refused.
    bool grabKey(uint8_t key, uint16_t modifiers = XCB_MOD_MASK_ANY) {
        auto cookie =
            xcb_grab_key_checked(connection_, 0, root(), modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        std::free(error);
        return error == nullptr;
    }
    void ungrabKey(uint8_t key, uint16_t modifiers = XCB_MOD_MASK_ANY) {
        xcb_ungrab_key(connection_, key, root(), modifiers);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    /// An active grab of the whole keyboard, as an open menu holds it.
    bool grabKeyboard() {
        auto* reply = xcb_grab_keyboard_reply(
            connection_,
            xcb_grab_keyboard(connection_, 0, root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        return grabbed;
    }

private:
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }
    /// Eight rows (Shift … Mod5) of the same number of keys, 0 for an empty place.
    std::vector<uint8_t> modifierMapping() const {
        auto* reply = xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
        std::vector<uint8_t> map;
        if (reply) {
            const uint8_t* keys = xcb_get_modifier_mapping_keycodes(reply);
            map.assign(keys, keys + xcb_get_modifier_mapping_keycodes_length(reply));
        }
        std::free(reply);
        return map;
    }
    // The server refuses a change (busy) while a key of the map is down, as one released by the
    // test before may still be for a moment: asked again for up to 5 s.
    bool setModifierMapping(std::vector<uint8_t> map) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto* reply = xcb_set_modifier_mapping_reply(
                connection_, xcb_set_modifier_mapping(connection_, static_cast<uint8_t>(map.size() / 8), map.data()),
                nullptr);
            const uint8_t status = reply ? reply->status : uint8_t(XCB_MAPPING_STATUS_FAILURE);
            std::free(reply);
            if (status != XCB_MAPPING_STATUS_BUSY) return status == XCB_MAPPING_STATUS_SUCCESS;
            processEventsUntil([] { return false; }, 0.1);
        }
        return false;
    }
    xcb_connection_t* connection_;
    std::vector<uint8_t> savedModifiers_;
};

// The real X11 source in front of the hotkey monitor, whose clock the test moves.
struct MonitorOnX11 {
    /// `xinputMinorVersion`: the XInput 2 version the source asks for (0 acts as an old server).
    MonitorOnX11(testsupport::VirtualClockExecutor& main, uint16_t target, int xinputMinorVersion = 2)
        : main(main), keys(std::make_shared<platform::X11KeyEventSource>("", xinputMinorVersion)) {
        monitor.targetKeyCode = target;
        testsupport::recordHotkeyCalls(monitor, calls);
    }
    bool pumpUntil(size_t count) {
        return processEventsUntil(
            [&] {
                main.runUntilIdle();
                return calls.size() >= count;
            },
            10);
    }
    void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"timeout", "10", "xdotool"});
        runServingEvents(arguments);
    }
    // Holds `key` for 0.3 s of the monitor's clock: pressed, seen (its prepare and start jobs
    // are waiting), then the clock moves on.
    void holdDown(const std::string& key) {
        const auto before = main.pendingCount();
        xdotool({"keydown", key});
        processEventsUntil([&] {
            main.runUntilIdle();
            return main.pendingCount() >= before + 2;
        });
        main.advance(0.3);
    }
    std::string joined() const {
        std::string text;
        for (const auto& c : calls) text += (text.empty() ? "" : " ") + c;
        return text;
    }

    testsupport::VirtualClockExecutor& main;
    std::shared_ptr<platform::X11KeyEventSource> keys;
    kavel::app::HotkeyMonitor monitor{main, keys};
    std::vector<std::string> calls;
};

}  // namespace

TEST_F(Desktop, HoldingTheMenuKeyDictatesWithoutOpeningTheFieldsContextMenu) {
    PasteTarget target;
    MonitorOnX11 m(main, 63);
    m.monitor.start();
    ASSERT_TRUE(m.keys->holdsKeyGrab());
    m.holdDown("Menu");
    m.xdotool({"keyup", "Menu"});
    EXPECT_TRUE(m.pumpUntil(3));
    EXPECT_EQ(m.joined(), "prepare start stop");
    // With the field's context menu open, the paste would go into the menu.
    ASSERT_EQ(paste.paste("dictated words", desktop.frontmostApplication()), PasteController::Result::pasted);
    main.advance(PasteController::pasteDelay);
    EXPECT_TRUE(target.waitForText("dictated words")) << target.text();
    main.advance(PasteController::restoreDelay);
    m.monitor.stop();
}

TEST_F(Desktop, KeysReachTheMonitorWhileAnotherProgramGrabsTheKeyboard) {
    MonitorOnX11 m(main, 58);
    m.monitor.start();
    OtherClient menu;
    ASSERT_TRUE(menu.grabKeyboard());
    m.holdDown("Alt_L");
    m.xdotool({"keyup", "Alt_L"});
    EXPECT_TRUE(m.pumpUntil(3));
    EXPECT_EQ(m.joined(), "prepare start stop");
    m.monitor.stop();
}

// openbox binds Alt+Escape; the Escape of each cancel happens under its grab. xdotool's key
// command sends each release twice.
TEST_F(Desktop, AltEscapeCancelsEveryTimeAndXdotoolTapsMakeADoubleTap) {
    MonitorOnX11 m(main, 58);
    m.monitor.start();
    EXPECT_FALSE(m.keys->holdsKeyGrab()) << "modifier keys are only listened to";
    for (int hold = 1; hold <= 2; ++hold) {
        SCOPED_TRACE(hold);
        m.holdDown("Alt_L");
        m.xdotool({"key", "Escape"});
        m.xdotool({"keyup", "Alt_L"});
        EXPECT_TRUE(m.pumpUntil(4 * static_cast<size_t>(hold)));
        m.main.advance(1);
    }
    m.holdDown("Alt_L");
    m.xdotool({"keyup", "Alt_L"});
    EXPECT_TRUE(m.pumpUntil(11));
    m.main.advance(1);
    m.xdotool({"key", "Alt_L"});
    m.xdotool({"key", "Alt_L"});
    EXPECT_TRUE(m.pumpUntil(12));
    m.xdotool({"key", "Escape"});
    EXPECT_TRUE(m.pumpUntil(13));
    processEventsUntil([] { return false; }, 0.2);  // nothing else may follow
    main.runUntilIdle();
    EXPECT_EQ(m.joined(),
              "prepare start cancel cancel prepare start cancel cancel prepare start stop toggleStart cancel");
    m.monitor.stop();
}

TEST_F(Desktop, TheDictationKeyGrabIsReleasedOnStopAndARefusedGrabIsReported) {
    OtherClient other;
    const uint8_t menu = other.keyFor(XK_Menu);
    ASSERT_NE(menu, 0);
    MonitorOnX11 m(main, 63);
    m.monitor.start();
    EXPECT_TRUE(m.keys->holdsKeyGrab());
    EXPECT_FALSE(other.grabKey(menu)) << "the running monitor holds the key";
    m.monitor.stop();
    EXPECT_FALSE(m.keys->holdsKeyGrab());
    ASSERT_TRUE(other.grabKey(menu)) << "the stopped monitor let the key go";

    testsupport::CapturedStream errors(STDERR_FILENO);
    m.monitor.start();
    const std::string log = errors.finish();
    EXPECT_FALSE(m.keys->holdsKeyGrab());
    EXPECT_NE(log.find("[hotkey] could not grab the dictation key (X key " + std::to_string(menu) +
                       "): another program holds it, so its presses go to that program (Kavel still hears them)\n"),
              std::string::npos)
        << log;
    // Raw events still carry the key.
    m.holdDown("Menu");
    m.xdotool({"keyup", "Menu"});
    EXPECT_TRUE(m.pumpUntil(3));
    EXPECT_EQ(m.joined(), "prepare start stop");
    m.monitor.stop();
    other.ungrabKey(menu);
}

// Another program's grab of Menu with Shift refuses a grab with any modifiers; plain Menu (also
// with Caps Lock or Num Lock) is still Kavel's, and its context menu stays shut.
TEST_F(Desktop, AGrabOfTheKeyWithAModifierLeavesThePlainKeyToKavel) {
    OtherClient other;
    const uint8_t menu = other.keyFor(XK_Menu);
    ASSERT_NE(menu, 0);
    ASSERT_TRUE(other.grabKey(menu, XCB_MOD_MASK_SHIFT));
    PasteTarget target;
    MonitorOnX11 m(main, 63);
    testsupport::CapturedStream errors(STDERR_FILENO);
    m.monitor.start();
    const std::string log = errors.finish();
    EXPECT_TRUE(m.keys->holdsKeyGrab());
    EXPECT_NE(log.find("[hotkey] another program holds the dictation key (X key " + std::to_string(menu) +
                       ") with some modifiers: Kavel holds it pressed alone or with Caps Lock or Num Lock on; "
                       "pressed with that program's modifiers it goes to that program\n"),
              std::string::npos)
        << log;
    m.holdDown("Menu");
    m.xdotool({"keyup", "Menu"});
    EXPECT_TRUE(m.pumpUntil(3));
    EXPECT_EQ(m.joined(), "prepare start stop");
    const std::string windows = runServingEvents(
        {"timeout", "10", "xdotool", "search", "--onlyvisible", "--pid", std::to_string(target.pid())});
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << "the field's context menu opened";
    m.monitor.stop();
    EXPECT_TRUE(other.grabKey(menu, 0)) << "the stopped monitor let every grab go";
    other.ungrabKey(menu, 0);
    other.ungrabKey(menu, XCB_MOD_MASK_SHIFT);
}

// Another program holds Menu with Caps Lock: the grab with any modifiers is refused, and the
// report names only the lock states Kavel holds the key with, Num Lock only while a key sets it.
TEST_F(Desktop, APartialGrabIsReportedWithTheLockStatesKavelHolds) {
    OtherClient other;
    const uint8_t menu = other.keyFor(XK_Menu);
    const uint8_t numLock = other.keyFor(XK_Num_Lock);
    ASSERT_NE(menu, 0);
    ASSERT_NE(numLock, 0);
    ASSERT_NE(other.modifierOf(numLock), 0) << "the test server maps Num Lock to a modifier";
    ASSERT_TRUE(other.grabKey(menu, XCB_MOD_MASK_LOCK));
    struct Case {
        const char* name;
        bool withoutNumLock;
        std::string held;
    };
    const Case cases[] = {
        {"Num Lock mapped", false, "alone, with Num Lock on or with Caps Lock and Num Lock on"},
        {"no key sets Num Lock", true, "alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withoutNumLock) {
            ASSERT_TRUE(other.clearModifierOf(numLock));
        }
        MonitorOnX11 m(main, 63);
        testsupport::CapturedStream errors(STDERR_FILENO);
        m.monitor.start();
        const std::string log = errors.finish();
        EXPECT_TRUE(m.keys->holdsKeyGrab());
        EXPECT_NE(log.find("[hotkey] another program holds the dictation key (X key " + std::to_string(menu) +
                           ") with some modifiers: Kavel holds it pressed " + c.held +
                           "; pressed with that program's modifiers it goes to that program\n"),
                  std::string::npos)
            << log;
        m.monitor.stop();
    }
    other.ungrabKey(menu, XCB_MOD_MASK_LOCK);
}

// Below XInput 2.2 a passive grab would hide the key's release from the raw events.
TEST_F(Desktop, BelowXInput22TheKeyIsNotGrabbedAndEveryHoldEnds) {
    MonitorOnX11 m(main, 63, 0);
    testsupport::CapturedStream errors(STDERR_FILENO);
    m.monitor.start();
    const std::string log = errors.finish();
    EXPECT_FALSE(m.keys->holdsKeyGrab());
    EXPECT_NE(log.find("[hotkey] XInput 2.2 not available (server has 2.0): keys pressed while another program "
                       "holds a grab are missed, and the dictation key is not grabbed, so it also acts in the "
                       "focused window\n"),
              std::string::npos)
        << log;
    for (size_t hold = 1; hold <= 2; ++hold) {
        SCOPED_TRACE(hold);
        m.holdDown("Menu");
        m.xdotool({"keyup", "Menu"});
        EXPECT_TRUE(m.pumpUntil(3 * hold));
        m.main.advance(1);
    }
    EXPECT_EQ(m.joined(), "prepare start stop prepare start stop");
    m.monitor.stop();
}

TEST_F(Desktop, ActivatingAnotherWindowIsReportedUntilTheObserverStops) {
    platform::X11ActiveWindowObserver observer;
    std::atomic<int> changes{0};
    ASSERT_TRUE(observer.start([&] { ++changes; }));
    {
        PasteTarget target;  // activates its window
        EXPECT_TRUE(processEventsUntil([&] { return changes > 0; }));
        const auto front = desktop.frontmostApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->processID, target.pid());
    }
    observer.stop();
    const int seen = changes;
    PasteTarget another;
    processEventsUntil([] { return false; }, 0.3);
    EXPECT_EQ(changes, seen);
}
