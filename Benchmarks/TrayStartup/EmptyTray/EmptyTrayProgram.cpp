// The baseline of the tray start-up benchmark: an empty Qt tray program with the program's menu
// image, which quits on SIGTERM like the program does.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <signal.h>
#include <unistd.h>

namespace {
int quitPipe[2];
void forward(int) {
    (void)!write(quitPipe[1], "q", 1);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (pipe(quitPipe) != 0) return 1;
    QSocketNotifier notifier(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    signal(SIGTERM, forward);
    QSystemTrayIcon tray(QIcon(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString()));
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &application, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();
    return application.exec();
}
