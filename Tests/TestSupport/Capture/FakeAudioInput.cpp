/*
 * Keeps its state in a Handle shared by the input and the test, so the test can still drive it
 * after giving the input away. Two locks split the work: mutex_ guards the fields, while
 * deliveryMutex_ is held across a tap call. Code that holds both takes deliveryMutex_ first; the
 * opposite order could deadlock.
 */
#include "TestSupport/Capture/FakeAudioInput.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

FakeAudioInput::FakeAudioInput(platform::AudioFormat format) : handle_(std::make_shared<Handle>()) {
    handle_->format_ = format;
}

platform::AudioFormat FakeAudioInput::outputFormat() {
    std::lock_guard lock(handle_->mutex_);
    return handle_->format_;
}

void FakeAudioInput::installTap(uint32_t bufferFrames, Tap tap) {
    std::lock_guard delivery(handle_->deliveryMutex_);
    std::lock_guard lock(handle_->mutex_);
    handle_->tapFrames_ = bufferFrames;
    handle_->tap_ = std::move(tap);
}

void FakeAudioInput::removeTap() {
    // Waits for a running tap call, so the old tap is not called once this returns. For the same
    // reason a tap must not call removeTap or installTap itself.
    std::lock_guard delivery(handle_->deliveryMutex_);
    std::lock_guard lock(handle_->mutex_);
    handle_->tap_ = nullptr;
}

void FakeAudioInput::start() {
    std::lock_guard lock(handle_->mutex_);
    // Counted before the error check, so failed attempts count too; the error stays set for later
    // starts until failStartWith replaces it.
    ++handle_->starts_;
    if (handle_->startError_) std::rethrow_exception(handle_->startError_);
    handle_->running_ = true;
}

void FakeAudioInput::stop() {
    std::unique_lock lock(handle_->mutex_);
    // The wait gives up mutex_, so blockStop can take it. Until released, running_ stays true and
    // deliveries still reach the tap.
    handle_->stopReleased_.wait(lock, [&] { return !handle_->stopBlocked_; });
    handle_->running_ = false;
}

bool FakeAudioInput::Handle::deliverBuffer(const platform::PCMBuffer& buffer) {
    std::lock_guard delivery(deliveryMutex_);
    Tap tap;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !tap_) return false;
        // Copied out so that the tap runs without mutex_ and may call isRunning or hasTap.
        tap = tap_;
    }
    tap(buffer);
    return true;
}

int FakeAudioInput::Handle::deliver(const std::vector<float>& interleaved) {
    platform::AudioFormat format;
    uint32_t frames = 0;
    {
        std::lock_guard lock(mutex_);
        format = format_;
        frames = tapFrames_;
    }
    const size_t channels = std::max<uint32_t>(format.channelCount, 1);
    const size_t total = interleaved.size() / channels;
    int handed = 0;
    // With 10000 frames and a tap size of 4096 the buffers hold 4096, 4096 and 1808 frames.
    // deliverBuffer checks the state again for each, so a stop midway lowers the count returned.
    for (size_t first = 0; first < total; first += frames) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(frames, total - first));
        platform::PCMBuffer buffer(format, count);
        buffer.setFrameLength(count);
        if (format.interleaved || channels == 1) {
            std::memcpy(buffer.floatChannelData(0), interleaved.data() + first * channels,
                        count * channels * sizeof(float));
        } else {
            for (size_t c = 0; c < channels; ++c) {
                float* target = buffer.floatChannelData(static_cast<uint32_t>(c));
                // In stereo, frame 1 sits at indices 2 and 3 of the input, and channel 1 takes
                // index 3.
                for (uint32_t i = 0; i < count; ++i) target[i] = interleaved[(first + i) * channels + c];
            }
        }
        if (deliverBuffer(buffer)) ++handed;
    }
    return handed;
}

void FakeAudioInput::Handle::setFormat(platform::AudioFormat format) {
    std::lock_guard lock(mutex_);
    format_ = format;
}

void FakeAudioInput::Handle::failStartWith(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
}

void FakeAudioInput::Handle::blockStop(bool blocked) {
    {
        std::lock_guard lock(mutex_);
        stopBlocked_ = blocked;
    }
    stopReleased_.notify_all();
}

bool FakeAudioInput::Handle::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool FakeAudioInput::Handle::hasTap() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(tap_);
}

int FakeAudioInput::Handle::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

}  // namespace testsupport
