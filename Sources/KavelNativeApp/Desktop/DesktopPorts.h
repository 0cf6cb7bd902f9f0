#pragma once
// The controller's desktop ports on Linux (the hotkey port is HotkeyMonitorControl): paste and
// typing through XTest and the clipboard, the permission checks, the updater that only logs, and
// the two stand-ins that log until the floating indicator and the status menu attach.
//
//   auto permissions = std::make_shared<kavel::app::LinuxPermissionProvider>(desktop, keys);
//   permissions->current();   // microphone: a PulseAudio source answers; input: XInput2; paste: XTest
//
// Thread-safety: GUI thread only.
#include "KavelNativeApp/Controller/ControllerPorts.h"
#include "KavelNativeApp/Controller/HotkeyMonitorControl.h"
#include "KavelNativeApp/Controller/PasteController.h"
#include "KavelNativeApp/Controller/Qt/ClipboardPasteboard.h"
#include "KavelNativeApp/Controller/Qt/FloatingIndicatorController.h"
#include "Platform/Desktop/ActiveWindowObserver.h"
#include "Platform/Desktop/X11DesktopSession.h"
#include "Platform/Desktop/X11KeyEventSource.h"

#include <memory>

class QSystemTrayIcon;
class QQmlEngine;

namespace kavel::app {

class PasteDelivery final : public TextDelivery {
public:
    PasteDelivery(platform::MainExecutor& main, std::shared_ptr<platform::X11DesktopSession> desktop);
    PasteResult paste(const std::string& text, const std::optional<DesktopTarget>& target) override;
    PasteResult copyOnly(const std::string& text) override;
    void typeText(const std::string& text) override { paste_.typeText(text); }
    std::optional<DesktopTarget> frontmostApplication() override;
    bool isExternalTarget(const DesktopTarget& target) override;

    static constexpr const char* ownIdentifier = "Kavel";

private:
    std::shared_ptr<platform::X11DesktopSession> desktop_;
    ClipboardPasteboard pasteboard_;
    PasteController paste_;
};

class LinuxPermissionProvider final : public PermissionProvider {
public:
    LinuxPermissionProvider(std::shared_ptr<platform::X11DesktopSession> desktop,
                            std::shared_ptr<platform::KeyEventSource> keys);
    PermissionReadiness current() override;
    /// Linux asks no questions: the answer comes at once.
    void requestMicrophone(std::function<void()> answered) override;
    void requestAccessibility() override;
    /// The microphone's pane is the desktop's sound settings (pavucontrol, or GNOME's sound panel),
    /// started when one is on PATH; the other panes have nothing to open on X11.
    bool openSettingsPane(const std::string& anchor) override;

private:
    std::shared_ptr<platform::X11DesktopSession> desktop_;
    std::shared_ptr<platform::KeyEventSource> keys_;
};

/// Activations from the desktop's active-window changes: the window in front is looked up on the
/// main thread; one of this process's windows counts as this application.
class DesktopActivationObserver final : public ActivationObserver {
public:
    DesktopActivationObserver(platform::MainExecutor& main, std::shared_ptr<platform::X11DesktopSession> desktop,
                              std::shared_ptr<platform::ActiveWindowObserver> observer);
    ~DesktopActivationObserver() override;
    void start() override;
    void stop() override;

private:
    void activeWindowChanged();

    struct Alive {};
    platform::MainExecutor& main_;
    std::shared_ptr<platform::X11DesktopSession> desktop_;
    std::shared_ptr<platform::ActiveWindowObserver> observer_;
    std::shared_ptr<Alive> alive_;
    bool ownInFront_ = false;
};

class LoggingUpdater final : public Updater {
public:
    void checkForUpdates() override;
};

/// Until the floating indicator attaches: warnings go to standard error.
class LoggingIndicator final : public IndicatorControl {
public:
    void setState(DictationState, const AppConfig&) override {}
    void refresh(const AppConfig&) override {}
    void showWarning(const std::string& text, const std::string& icon, double seconds) override;
    void setPowerProvider(std::function<float()>) override {}
    void setIsToggleDictation(bool) override {}
    void setHotkeyLabel(const std::string&) override {}
    void close() override {}
};

/// The floating recording indicator on screen: the controller's indicator port over the Qt Quick panel.
/// Main thread only.
class FloatingIndicatorPort final : public IndicatorControl {
public:
    FloatingIndicatorPort(ConfigStore& configStore, platform::MainExecutor& main);
    ~FloatingIndicatorPort() override;
    void setState(DictationState state, const AppConfig& config) override;
    void refresh(const AppConfig& config) override;
    void showWarning(const std::string& text, const std::string& icon, double seconds) override;
    void setPowerProvider(std::function<float()> provider) override;
    void setIsToggleDictation(bool on) override;
    void setHotkeyLabel(const std::string& label) override;
    void close() override;
    /// A meeting recording: the panel's click stops it and its right-click asks to discard it.
    void setIsMeetingRecording(bool on);
    /// The pill's window while it exists.
    QQuickWindow* window() const { return panel_->window(); }
    /// What the pill on screen shows.
    DictationState state() const { return panel_->state(); }

private:
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<FloatingIndicatorController> panel_;
};

/// Until the status menu and the windows attach: the tray icon with its status line as tooltip.
class TrayInterface final : public InterfaceControls {
public:
    explicit TrayInterface(const RuntimePaths& paths);
    ~TrayInterface() override;
    void createStatusItem() override;
    bool hasStatusItem() const override { return tray_ != nullptr; }
    void setStatusTitle(const std::string& title) override;
    void rebuildMenu() override {}
    void refreshHistoryWindow() override {}
    void refreshPreferencesWindow() override {}
    void showHistoryWindow() override;
    void showOnboardingWindow() override;
    void closeOnboardingWindow() override {}
    void showNotice(const std::string&, const std::string&) override {}

private:
    RuntimePaths paths_;
    QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace kavel::app
