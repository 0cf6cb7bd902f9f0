/*
 * Turns raw key presses and releases into clean events by keeping a bit for each held key, with
 * the code and time of its press. Presses set the bit and releases clear it, while a
 * resynchronisation clears bits the server's key state contradicts. Modifier flags are not stored
 * but worked out from the held keys, so they cannot drift from them.
 */
#include "Platform/Desktop/KeyStateTracker.h"

namespace platform {
namespace {

bool isModifierCode(uint16_t code) {
    return code >= 54 && code <= 63;
}

uint64_t flagFor(uint16_t code) {
    switch (code) {
        case 54:
        case 55:
            return ModifierFlag::command;
        case 56:
        case 60:
            return ModifierFlag::shift;
        case 58:
        case 61:
            return ModifierFlag::option;
        case 59:
        case 62:
            return ModifierFlag::control;
        case 57:
            return ModifierFlag::capsLock;
        case 63:
            return ModifierFlag::function;
        default:
            return 0;
    }
}

}  // namespace

KeyStateTracker::KeyStateTracker(CodeForKey codeForKey, KeymapReader readKeymap)
    : codeForKey_(std::move(codeForKey)), readKeymap_(std::move(readKeymap)) {}

uint64_t KeyStateTracker::flags() const {
    uint64_t flags = 0;
    // Each held key adds its flag, so with both shifts (56 and 60) down, releasing one leaves the
    // shift flag set.
    for (int key = 0; key < keyCount; ++key)
        if (down_.test(static_cast<size_t>(key))) flags |= flagFor(codes_[static_cast<size_t>(key)]);
    return flags;
}

std::vector<KeyEvent> KeyStateTracker::press(int xKey, unsigned long time, bool autoRepeat) {
    std::vector<KeyEvent> events;
    if (autoRepeat || xKey < 0 || xKey >= keyCount) return events;
    const auto index = static_cast<size_t>(xKey);
    if (down_.test(index)) {
        if (pressTimes_[index] == time) return events;  // the same press delivered twice
        // Its release never came: catch up with the true state, then take the press as new.
        resynchroniseInto(events, xKey);
        // The server already shows this key down again because of the new press, so the comparison
        // skips it and its missed release is made here.
        releaseKey(xKey, events);
    }
    const uint16_t code = codeForKey_(xKey);
    down_.set(index);
    // The code is kept so that the release reports the one the press had, without asking
    // codeForKey_ again.
    codes_[index] = code;
    pressTimes_[index] = time;
    events.push_back(
        KeyEvent{isModifierCode(code) ? KeyEvent::Kind::flagsChanged : KeyEvent::Kind::keyDown, code, flags()});
    return events;
}

std::vector<KeyEvent> KeyStateTracker::release(int xKey) {
    std::vector<KeyEvent> events;
    if (isDown(xKey)) releaseKey(xKey, events);
    return events;
}

std::vector<KeyEvent> KeyStateTracker::resynchronise() {
    std::vector<KeyEvent> events;
    resynchroniseInto(events, -1);
    return events;
}

void KeyStateTracker::releaseKey(int xKey, std::vector<KeyEvent>& events) {
    const auto index = static_cast<size_t>(xKey);
    down_.reset(index);
    const uint16_t code = codes_[index];
    // The bit is cleared first, so flags() gives the state after the release. Other keys are
    // released without an event.
    if (isModifierCode(code)) events.push_back(KeyEvent{KeyEvent::Kind::flagsChanged, code, flags()});
}

void KeyStateTracker::resynchroniseInto(std::vector<KeyEvent>& events, int exceptKey) {
    if (down_.none() || !readKeymap_) return;
    const auto actual = readKeymap_();
    // An unreadable state proves nothing, so the held keys stay as they are.
    if (!actual) return;
    for (int key = 0; key < keyCount; ++key)
        if (key != exceptKey && down_.test(static_cast<size_t>(key)) && !actual->test(static_cast<size_t>(key)))
            releaseKey(key, events);
}

}  // namespace platform
