#include "KavelNativeApp/Controller/Qt/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kavel::app {

ClipboardPasteboard::ClipboardPasteboard(QObject* parent) : QObject(parent) {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++changeCount_; });
}

void ClipboardPasteboard::clearContents() {
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    ++changeCount_;
}

void ClipboardPasteboard::setString(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
    ++changeCount_;
}

PasteboardSnapshot ClipboardPasteboard::capture() const {
    PasteboardSnapshot snapshot;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return snapshot;
    PasteboardSnapshot::Item item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        if (bytes.isEmpty()) continue;
        item.payloads.emplace_back(format.toStdString(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    if (!item.payloads.empty()) snapshot.items.push_back(std::move(item));
    return snapshot;
}

void ClipboardPasteboard::write(const PasteboardSnapshot& snapshot) {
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

}  // namespace kavel::app
