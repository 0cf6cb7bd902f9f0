#pragma once
// The main-loop executor on Qt's GUI thread: blocks are queued to a QObject living on that thread,
// delayed blocks run from single-shot timers there.
//
//   kavel::app::QtMainExecutor main;            // construct on the GUI thread
//   auto pending = main.postAfter(0.15, [] { … });
//   pending->cancel();
//
// Thread-safety: post and postAfter may be called from any thread; blocks run on the GUI thread.
#include "Platform/Core/MainExecutor.h"

#include <QObject>

namespace kavel::app {

class QtMainExecutor final : public platform::MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    void post(std::function<void()> block) override;
    std::shared_ptr<platform::ScheduledTask> postAfter(double seconds, std::function<void()> block) override;

private:
    QObject* context_;  // lives on the GUI thread; blocks posted to it run there
};

}  // namespace kavel::app
