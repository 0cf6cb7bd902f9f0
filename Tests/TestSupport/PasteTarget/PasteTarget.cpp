// Usage: KavelPasteTarget <output file>
// Shows a window titled "Kavel Paste Target" with a focused text field; after every change the
// field's text replaces the output file (written beside it, then renamed, so readers never see
// half a text).
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString output = QString::fromLocal8Bit(argv[1]);
    QPlainTextEdit field;
    field.setWindowTitle("Kavel Paste Target");
    // The default dictation key Fn arrives as the Menu key: a context menu's keyboard grab would
    // hide the key's release from the hotkey monitor.
    field.setContextMenuPolicy(Qt::NoContextMenu);
    field.resize(400, 200);
    QObject::connect(&field, &QPlainTextEdit::textChanged, [&] {
        QFile file(output + ".part");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        file.write(field.toPlainText().toUtf8());
        file.close();
        QFile::remove(output);
        QFile::rename(output + ".part", output);
    });
    field.show();
    field.activateWindow();
    field.setFocus();
    return app.exec();
}
