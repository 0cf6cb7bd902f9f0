#pragma once
// One QApplication for the whole test program, on the offscreen platform with the Basic style.
#include "KavelNativeApp/Views/Qt/ViewResources.h"

#include <QApplication>

#include <cstdlib>

namespace kavel::views::viewtests {

inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);
    static int argc = 1;
    static char name[] = "KavelViewsQtTests";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process and never destroyed: tearing Qt down during static
    // destruction, after the session bus connection is gone, crashes.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
    initKavelViewsResources();
}

}  // namespace kavel::views::viewtests
