/*
 * Both calls queue work to one context object, so a block waits for its event loop even when
 * posted from that thread. A delayed block starts its timer after that hop, so the delay counts
 * from there. The shared task carries a cancel to the timer.
 */
#include "KavelNativeApp/Controller/Qt/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <cmath>

namespace kavel::app {

QtMainExecutor::QtMainExecutor() : context_(new QObject) {
    if (auto* app = QCoreApplication::instance()) context_->moveToThread(app->thread());
}

QtMainExecutor::~QtMainExecutor() {
    // Deletion waits for the context's own event loop; timers still pending then die with it,
    // their blocks unrun.
    context_->deleteLater();
}

void QtMainExecutor::post(std::function<void()> block) {
    QMetaObject::invokeMethod(context_, std::move(block), Qt::QueuedConnection);
}

std::shared_ptr<platform::ScheduledTask> QtMainExecutor::postAfter(double seconds, std::function<void()> block) {
    auto task = std::make_shared<platform::ScheduledTask>();
    // 0.15 gives 150; zero, negative and NaN delays give 0.
    const int milliseconds = seconds > 0 ? static_cast<int>(std::lround(seconds * 1000.0)) : 0;
    QObject* context = context_;
    // The timer must be started on the GUI thread; a queued hop gets it there from any thread.
    QMetaObject::invokeMethod(
        context,
        [context, milliseconds, task, block = std::move(block)]() mutable {
            QTimer::singleShot(milliseconds, context, [task, block = std::move(block)] {
                // Checked as the timer fires, so a cancel counts until then.
                if (!task->isCancelled()) block();
            });
        },
        Qt::QueuedConnection);
    return task;
}

}  // namespace kavel::app
