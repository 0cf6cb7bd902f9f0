#include "BrenvoAudio/ASR/ProgressEmitter.h"

#include <algorithm>

namespace brenvo {

// The termination handler runs on whichever thread ends the stream, possibly inside one of our own
// operations (finishSession ends the stream while holding the lock), hence the recursive mutex.
struct ProgressEmitter::State : std::enable_shared_from_this<State> {
    std::recursive_mutex mutex;
    ProgressStream streamStorage;  // the stream and its producer end are the same channel here
    bool isActive = false;

    ProgressStream startSession() {
        if (streamStorage) return streamStorage;
        auto stream = std::make_shared<platform::Channel<double>>();
        streamStorage = stream;
        isActive = true;
        std::weak_ptr<State> weak = weak_from_this();
        std::weak_ptr<platform::Channel<double>> weakStream = stream;
        stream->onTermination([weak, weakStream] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex);
            // Only the stream of the current session may replace it.
            if (self->streamStorage && self->streamStorage == weakStream.lock()) self->resetAndPrepareNextSession();
        });
        stream->send(0.0);
        return stream;
    }

    void resetAndPrepareNextSession() {
        streamStorage.reset();
        isActive = false;
        startSession();
    }
};

ProgressEmitter::ProgressEmitter() : state_(std::make_shared<State>()) {}

ProgressEmitter::~ProgressEmitter() = default;

ProgressStream ProgressEmitter::ensureSession() {
    std::lock_guard lock(state_->mutex);
    return state_->startSession();
}

ProgressStream ProgressEmitter::currentStream() {
    std::lock_guard lock(state_->mutex);
    return state_->streamStorage;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(state_->mutex);
    if (!state_->isActive || !state_->streamStorage) return;
    state_->streamStorage->send(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(state_->mutex);
    if (!state_->isActive) {
        state_->startSession();
        return;
    }
    if (auto stream = state_->streamStorage) {
        stream->send(1.0);
        stream->finish();
    }
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(state_->mutex);
    if (auto stream = state_->streamStorage) stream->finish(error);
}

}  // namespace brenvo
