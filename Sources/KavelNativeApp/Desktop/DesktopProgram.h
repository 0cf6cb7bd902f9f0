#pragma once
// The entry of the desktop program's library, which holds the controller, the views and the speech
// engine. The launcher (main.cpp) shows the tray icon first and loads this library afterwards, as
// loading the engine's libraries takes longer than the rest of start-up together.
//
//   using Entry = int (*)(QApplication&, QSystemTrayIcon*, int, const std::string&);
//   auto entry = reinterpret_cast<Entry>(dlsym(library, kavel::app::desktopProgramEntry));
//   return entry(application, launchIcon, instance.releaseListener(), lockNotice);   // runs the main loop
//
// Thread-safety: GUI thread only.
#include <string>

class QApplication;
class QSystemTrayIcon;

namespace kavel::app {

inline constexpr const char* desktopProgramEntry = "kavelDesktopMain";
inline constexpr const char* desktopProgramLibrary = "libKavelDesktop.so";
/// What a later start of the program asks of the running one (platform::SingleInstance): open the
/// window that "Open Kavel" opens.
inline constexpr const char* desktopProgramOpenRequest = "open";

}  // namespace kavel::app

/// Takes over `launchIcon` (may be null) and removes it once its own status item is shown, and
/// `instanceListener` (-1 for none), where later starts ask this one to open its window. A
/// `lockNotice` that is not empty is shown once the program has started (NoticeTexts::lockStandIn).
extern "C" __attribute__((visibility("default"))) int kavelDesktopMain(QApplication& application,
                                                                       QSystemTrayIcon* launchIcon,
                                                                       int instanceListener,
                                                                       const std::string& lockNotice);
