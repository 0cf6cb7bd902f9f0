#pragma once
// The general pasteboard as the paste controller uses it: one text written, every format of the
// old contents kept aside and put back, a change count that moves whenever anyone changes it, and
// word when another program has read the text. The desktop implementation is Qt's clipboard
// (Qt/ClipboardPasteboard.h).
// Thread-safety: one thread (the GUI thread).
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kavel::app {

struct PasteboardSnapshot {
    struct Item {
        /// (type, data) pairs in the order of the item's types.
        std::vector<std::pair<std::string, std::vector<uint8_t>>> payloads;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;
    bool operator==(const PasteboardSnapshot&) const = default;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual int64_t changeCount() const = 0;
    virtual void clearContents() = 0;
    virtual void setString(const std::string& text) = 0;
    /// Every item with every type that has data, in order.
    virtual PasteboardSnapshot capture() const = 0;
    /// Writes all items of the snapshot in one go (nothing for an empty snapshot).
    virtual void write(const PasteboardSnapshot& snapshot) = 0;
    /// Calls `taken` once, on this thread, when another program next reads the text of the last
    /// `setString`; never once the contents have changed. Reads by this program do not count.
    virtual void notifyWhenTaken(std::function<void()> taken) = 0;
};

}  // namespace kavel::app
