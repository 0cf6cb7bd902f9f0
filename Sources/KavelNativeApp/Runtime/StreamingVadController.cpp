/*
 * Feeds microphone buffers to a streaming speech detector and reports chunk boundaries through one
 * callback, from two sources: a speech end found by a detector job, and a timer on the main
 * executor. Both share the state in Shared under one mutex, and posted work holds that object
 * weakly, so a pending job or timer does not keep it alive. start() queues the creation of the
 * detector's stream state and the arming of the timer. Each detector job continues from the state
 * saved by the one before it, so the job queue must run its jobs singly and in order.
 */
#include "KavelNativeApp/Runtime/StreamingVadController.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "Platform/Core/LoopThreadExecutor.h"
#include "Platform/Core/NumberFormat.h"

#include <mutex>
#include <optional>

namespace kavel::app {

using Clock = platform::MainExecutor::Clock;

struct StreamingVadController::Shared : std::enable_shared_from_this<Shared> {
    Shared(brenvo::VadManager* vad, platform::MainExecutor& main, std::shared_ptr<platform::MainExecutor> jobs)
        : vadManager(vad), mainExecutor(main), jobQueue(std::move(jobs)) {}

    brenvo::VadManager* const vadManager;
    platform::MainExecutor& mainExecutor;
    const std::shared_ptr<platform::MainExecutor> jobQueue;

    std::mutex lock;
    BoundaryCallback onChunkBoundary;
    std::optional<brenvo::VadStreamState> streamState;
    std::optional<Clock::time_point> lastRotationTime;
    bool isActive = false;
    std::shared_ptr<platform::ScheduledTask> maxDurationTimer;

    // On the main thread, under `lock`: the next forced rotation, maxChunkDuration from now.
    void armTimer() {
        // Cancelling first leaves one forced rotation pending: a boundary at 20 s moves it from 60
        // s to 80 s.
        if (maxDurationTimer) maxDurationTimer->cancel();
        std::weak_ptr<Shared> weak = shared_from_this();
        maxDurationTimer = mainExecutor.postAfter(maxChunkDuration, [weak] {
            if (auto self = weak.lock()) self->timerFired();
        });
    }

    void timerFired() {
        BoundaryCallback callback;
        {
            std::lock_guard guard(lock);
            // stop() clears the timer pointer as well as cancelling it, so a firing that was
            // already waiting for the lock ends here.
            if (!isActive || !maxDurationTimer) return;
            runtimeLog::line("[vad] max chunk duration reached, forcing rotation");
            // The minimum length counts from forced rotations too: a speech end 1.5 s after this
            // one is below 3 s and gives no second boundary.
            lastRotationTime = mainExecutor.now();
            armTimer();
            callback = onChunkBoundary;
        }
        // Called after the lock is released, because the mutex is not recursive and the callback
        // may call stop() or setOnChunkBoundary(), which take it.
        if (callback) callback();
    }

    void runJob(const std::vector<float>& samples) {
        std::optional<brenvo::VadStreamState> state;
        {
            std::lock_guard guard(lock);
            // The detector works on a copy, so the lock is not held during the slow call and
            // processAudio() can go on queueing.
            state = streamState;
        }
        if (!state) return;
        brenvo::VadStreamResult result;
        try {
            result = vadManager->processStreamingChunk(samples, *state, brenvo::VadSegmentationConfig::defaultConfig(),
                                                       false, 1);
        } catch (const std::exception&) {
            return;  // the previous state stays; the next buffer continues from it
        }
        BoundaryCallback callback;
        {
            std::lock_guard guard(lock);
            // Saved before the early returns, since the detector's progress has to carry over even
            // when this buffer brings no boundary.
            streamState = result.state;
            if (!result.event || !result.event->isEnd()) return;
            const Clock::time_point now = mainExecutor.now();
            // Without a rotation time the elapsed time is 0 and nothing rotates. With the last
            // boundary at 10 s, a speech end at 12.5 s gives 2.5 and is passed over, while one at
            // 14 s gives 4 and rotates.
            const double elapsed = std::chrono::duration<double>(now - lastRotationTime.value_or(now)).count();
            if (elapsed < minChunkDuration) return;
            runtimeLog::line("[vad] speech end detected at " + platform::formatFixed(elapsed, 1) + "s, rotating chunk");
            lastRotationTime = now;
            std::weak_ptr<Shared> weak = shared_from_this();
            // This runs on the job queue, but armTimer() belongs to the main thread, so the
            // restart is posted there. If stop() has cleared the timer by then, nothing is armed.
            mainExecutor.post([weak] {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard timerGuard(self->lock);
                if (self->maxDurationTimer) self->armTimer();
            });
            callback = onChunkBoundary;
        }
        if (callback) callback();
    }
};

StreamingVadController::StreamingVadController(brenvo::VadManager* vadManager, platform::MainExecutor& mainExecutor,
                                               std::shared_ptr<platform::MainExecutor> jobQueue)
    : shared_(std::make_shared<Shared>(
          vadManager, mainExecutor,
          jobQueue ? std::move(jobQueue) : std::make_shared<platform::LoopThreadExecutor>())) {}

StreamingVadController::~StreamingVadController() {
    stop();
}

void StreamingVadController::setOnChunkBoundary(BoundaryCallback callback) {
    std::lock_guard guard(shared_->lock);
    shared_->onChunkBoundary = std::move(callback);
}

void StreamingVadController::start() {
    std::weak_ptr<Shared> weak = shared_;
    {
        std::lock_guard guard(shared_->lock);
        shared_->isActive = true;
        shared_->lastRotationTime = shared_->mainExecutor.now();
    }
    if (shared_->vadManager) {
        shared_->jobQueue->post([weak] {
            auto self = weak.lock();
            if (!self) return;
            brenvo::VadStreamState fresh = self->vadManager->makeStreamState();
            std::lock_guard guard(self->lock);
            // stop() may have run while this job was queued; an inactive controller gets no state.
            if (self->isActive) self->streamState = std::move(fresh);
        });
    }
    shared_->mainExecutor.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard(self->lock);
        // A repeated start() leaves a timer that is already armed as it is.
        if (self->isActive && !self->maxDurationTimer) self->armTimer();
    });
}

void StreamingVadController::stop() {
    std::lock_guard guard(shared_->lock);
    shared_->isActive = false;
    if (shared_->maxDurationTimer) shared_->maxDurationTimer->cancel();
    shared_->maxDurationTimer.reset();
    shared_->streamState.reset();
}

void StreamingVadController::processAudio(std::vector<float> samples) {
    {
        std::lock_guard guard(shared_->lock);
        if (!shared_->isActive || !shared_->vadManager || !shared_->streamState) return;
    }
    std::weak_ptr<Shared> weak = shared_;
    shared_->jobQueue->post([weak, samples = std::move(samples)] {
        if (auto self = weak.lock()) self->runJob(samples);
    });
}

}  // namespace kavel::app
