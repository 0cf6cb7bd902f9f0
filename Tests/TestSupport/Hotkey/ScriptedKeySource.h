#pragma once
// Stands in for the desktop's key stream: a test hands key events to `handler` as the X11 source
// would deliver them, and reads which key the monitor asked it to watch.
#include "Platform/Desktop/KeyEventSource.h"

#include <cstdint>
#include <utility>

namespace testsupport {

class ScriptedKeySource final : public platform::KeyEventSource {
public:
    bool start(Handler h) override {
        handler = std::move(h);
        return true;
    }
    void stop() override { handler = nullptr; }
    bool hasListenAccess() const override { return true; }
    void setDictationKey(uint16_t keyCode) override { dictationKey = keyCode; }
    Handler handler;
    uint16_t dictationKey = 0;
};

}  // namespace testsupport
