#pragma once
// One QApplication for the whole test program, on the offscreen platform with the Basic style.
#include "KavelNativeApp/Views/Qt/ViewResources.h"

#include <QtQuickTest/quicktest.h>
#include <QApplication>
#include <QQmlContext>
#include <QQuickView>
#include <QQuickWindow>

#include <gtest/gtest.h>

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

// Runs queued events, then waits until the window has laid its items out. Layouts settle in
// polish passes that run with the window's frames, and a wrapped text can ask for another
// pass, so a fixed number of event rounds checks a half-laid page whenever frames are late.
inline ::testing::AssertionResult settle(QQuickWindow& window) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (QQuickTest::qWaitForPolish(&window, 5000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page never finished its layout";
}

// Loads one of the views' pages with `model` as its "kavel" object, its root sized to the
// window, and shows it at `size`, laid out.
inline ::testing::AssertionResult showPage(QQuickView& view, QObject& model, const char* page, QSize size) {
    view.rootContext()->setContextProperty("kavel", &model);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(size);
    view.setSource(QUrl(QString("qrc:/KavelViews/") + page));
    if (view.status() != QQuickView::Ready) return ::testing::AssertionFailure() << page << " did not load";
    view.show();
    return settle(view);
}

}  // namespace kavel::views::viewtests
