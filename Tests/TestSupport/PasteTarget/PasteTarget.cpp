// Usage: KavelPasteTarget <output file> [paste delay in seconds]
// Shows a window titled "Kavel Paste Target" with a focused text field; after every change the
// field's text replaces the output file (written beside it, then renamed, so readers never see
// half a text). With a delay, the field reads the clipboard that long after its paste shortcut
// arrives, as a busy application does.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTimer>

namespace {

class LatePaste final : public QObject {
public:
    LatePaste(QPlainTextEdit& field, int delayMilliseconds) : field_(field), delay_(delayMilliseconds) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
            return QObject::eventFilter(watched, event);
        QTimer::singleShot(delay_, &field_, [this] { field_.paste(); });
        return true;
    }

private:
    QPlainTextEdit& field_;
    int delay_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString output = QString::fromLocal8Bit(argv[1]);
    QPlainTextEdit field;
    field.setWindowTitle("Kavel Paste Target");
    field.resize(400, 200);
    QObject::connect(&field, &QPlainTextEdit::textChanged, [&] {
        QFile file(output + ".part");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        file.write(field.toPlainText().toUtf8());
        file.close();
        QFile::remove(output);
        QFile::rename(output + ".part", output);
    });
    LatePaste late(field, argc > 2 ? static_cast<int>(QString::fromLocal8Bit(argv[2]).toDouble() * 1000) : 0);
    if (argc > 2) field.installEventFilter(&late);
    field.show();
    field.activateWindow();
    field.setFocus();
    return app.exec();
}
