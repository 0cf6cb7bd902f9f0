#pragma once
// One QApplication for the whole test program, on the offscreen platform with the Basic style.
#include "KavelNativeApp/Views/Qt/ViewResources.h"

#include <QApplication>

#include <cstdlib>

namespace kavel::views::testing {

inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);
    static int argc = 1;
    static char name[] = "KavelViewsQtTests";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    initKavelViewsResources();
}

}  // namespace kavel::views::testing
