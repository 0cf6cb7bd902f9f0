#pragma once
// The pasteboard on Qt's clipboard (the X11 CLIPBOARD selection). An X11 clipboard holds one item
// in several formats; every format with data is captured and written back. The change count moves
// on every clipboard change, this application's own writes included.
// Thread-safety: GUI thread only; needs a running QGuiApplication.
#include "KavelNativeApp/Controller/Pasteboard.h"

#include <QObject>

namespace kavel::app {

class ClipboardPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit ClipboardPasteboard(QObject* parent = nullptr);

    int64_t changeCount() const override { return changeCount_; }
    void clearContents() override;
    void setString(const std::string& text) override;
    PasteboardSnapshot capture() const override;
    void write(const PasteboardSnapshot& snapshot) override;

private:
    int64_t changeCount_ = 0;
};

}  // namespace kavel::app
