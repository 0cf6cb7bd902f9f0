/*
 * Passes a report on at once when its message is new or the interval is over, and otherwise keeps
 * it in one slot that a single delayed step empties. Both paths share their state under one mutex.
 */
#include "KavelNativeApp/Controller/ProgressThrottle.h"

#include <chrono>

namespace kavel::app {

ProgressThrottle::ProgressThrottle(std::shared_ptr<platform::MainExecutor> main, double interval, Deliver deliver)
    : main_(std::move(main)),
      interval_(
          std::chrono::duration_cast<platform::MainExecutor::Clock::duration>(std::chrono::duration<double>(interval))),
      deliver_(std::move(deliver)) {}

void ProgressThrottle::report(double fraction, std::optional<std::string> message) {
    const auto now = main_->now();
    std::unique_lock lock(mutex_);
    const bool newMessage = !lastPassed_ || message != lastMessage_;
    if (newMessage || now - *lastPassed_ >= interval_) {
        lastPassed_ = now;
        lastMessage_ = message;
        held_.reset();  // older than this one
        // Nothing is posted or delivered with the mutex held.
        lock.unlock();
        main_->post(
            [self = shared_from_this(), fraction, message = std::move(message)] { self->deliver_(fraction, message); });
        return;
    }
    held_ = Report{fraction, std::move(message)};
    // With an interval of 0.1 s and a report passed at 0, one at 0.03 schedules the step 0.07 s
    // ahead; one at 0.05 only replaces the held report.
    if (passScheduled_) return;
    passScheduled_ = true;
    const double wait = std::chrono::duration<double>(*lastPassed_ + interval_ - now).count();
    lock.unlock();
    main_->postAfter(wait, [self = shared_from_this()] { self->passHeld(); });
}

void ProgressThrottle::passHeld() {
    std::unique_lock lock(mutex_);
    passScheduled_ = false;
    // Empty when a newer report passed meanwhile.
    if (!held_) return;
    const Report report = std::move(*held_);
    held_.reset();
    lastPassed_ = main_->now();
    lastMessage_ = report.message;
    lock.unlock();
    deliver_(report.fraction, report.message);
}

}  // namespace kavel::app
