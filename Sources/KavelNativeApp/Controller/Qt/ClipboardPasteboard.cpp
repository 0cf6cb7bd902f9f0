#include "KavelNativeApp/Controller/Qt/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <utility>

namespace kavel::app {

// Qt serves every read of the clipboard's data, another program's selection request included,
// through retrieveData.
class ClipboardPasteboard::OfferedText final : public QMimeData {
public:
    std::function<void()> onRead;

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (onRead) onRead();
        return QMimeData::retrieveData(format, type);
    }
};

ClipboardPasteboard::ClipboardPasteboard(QObject* parent) : QObject(parent) {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++changeCount_; });
}

ClipboardPasteboard::~ClipboardPasteboard() {
    // The clipboard keeps the text after this pasteboard is gone.
    if (offered_) offered_->onRead = nullptr;
}

void ClipboardPasteboard::clearContents() {
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    offered_ = nullptr;
    ++changeCount_;
}

void ClipboardPasteboard::setString(const std::string& text) {
    auto* data = new OfferedText;  // the clipboard takes ownership
    data->setText(QString::fromStdString(text));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    offered_ = data;
    ++changeCount_;
}

PasteboardSnapshot ClipboardPasteboard::capture() const {
    PasteboardSnapshot snapshot;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return snapshot;
    capturing_ = true;
    PasteboardSnapshot::Item item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        if (bytes.isEmpty()) continue;
        item.payloads.emplace_back(format.toStdString(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    capturing_ = false;
    if (!item.payloads.empty()) snapshot.items.push_back(std::move(item));
    return snapshot;
}

void ClipboardPasteboard::write(const PasteboardSnapshot& snapshot) {
    offered_ = nullptr;
    if (snapshot.items.empty()) return;
    auto* data = new QMimeData;  // the clipboard takes ownership
    // X11 has one clipboard item: later items add formats the first does not have.
    for (const auto& item : snapshot.items)
        for (const auto& [type, bytes] : item.payloads) {
            const QString format = QString::fromStdString(type);
            if (data->hasFormat(format)) continue;
            data->setData(
                format, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
        }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    ++changeCount_;
}

void ClipboardPasteboard::notifyWhenTaken(std::function<void()> taken) {
    if (!offered_) return;  // the clipboard no longer holds the text
    offered_->onRead = [this, taken = std::move(taken)]() mutable {
        if (!capturing_ && taken) std::exchange(taken, nullptr)();
    };
}

}  // namespace kavel::app
