#pragma once
// One QApplication for the whole suite (the shell links Widgets for its dialogs, and QTest then
// expects one) on Qt's offscreen platform with the software scene graph, so the Qt Quick panels
// render and can be grabbed without a display; and the folder in the build tree that their
// screenshots go to.
#include <QApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <filesystem>
#include <string>

namespace panels_test {

inline QApplication& offscreenApp() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        static int argc = 1;
        static char name[] = "KavelAppPanelsTests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

/// Renders `window` and writes it as <build>/…/screenshots/<name>.png; returns the image.
inline QImage saveScreenshot(QQuickWindow& window, const std::string& name) {
    QImage image = window.grabWindow();
    std::filesystem::create_directories(KAVEL_PANELS_SCREENSHOT_DIR);
    image.save(QString::fromStdString(std::string(KAVEL_PANELS_SCREENSHOT_DIR) + "/" + name + ".png"));
    return image;
}

/// The item named `objectName` anywhere under the window's content.
QQuickItem* findItem(QQuickWindow& window, const QString& objectName);

/// A press and release at `point` (window coordinates), as a plain left click.
void click(QWindow& window, QPointF point, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);

}  // namespace panels_test
