#pragma once
// The pasteboard on Qt's clipboard (the X11 CLIPBOARD selection). An X11 clipboard holds one item
// in several formats; every format with data is captured and written back. The change count moves
// on every clipboard change, this application's own writes included. While this program owns the
// clipboard, Qt answers each program's request for the text from the text's QMimeData: that read
// is the word that the text was taken.
// Thread-safety: GUI thread only; needs a running QGuiApplication.
#include "KavelNativeApp/Controller/Pasteboard.h"

#include <QMimeData>
#include <QObject>
#include <QPointer>

namespace kavel::app {

class ClipboardPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit ClipboardPasteboard(QObject* parent = nullptr);
    ~ClipboardPasteboard() override;

    int64_t changeCount() const override { return changeCount_; }
    void clearContents() override;
    void setString(const std::string& text) override;
    PasteboardSnapshot capture() const override;
    void write(const PasteboardSnapshot& snapshot) override;
    void notifyWhenTaken(std::function<void()> taken) override;

private:
    class OfferedText;

    int64_t changeCount_ = 0;
    // The text of the last setString while the clipboard holds it (Qt owns and deletes it).
    QPointer<OfferedText> offered_;
    // capture() reads the clipboard too: that is no program taking the text.
    mutable bool capturing_ = false;
};

}  // namespace kavel::app
