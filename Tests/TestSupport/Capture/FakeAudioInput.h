#pragma once
// An AudioInput driven by the test: it reports the format it was given and hands buffers to the
// tap only when the test delivers them (on the test's thread). The test keeps a `Handle` after
// giving the input away to a recorder.
//
//   auto input = std::make_unique<testsupport::FakeAudioInput>(format);
//   auto mic = input->handle();
//   kavel::app::MicrophoneRecorder recorder(std::move(input));
//   recorder.start();
//   mic->deliver(samples);                 // interleaved frames in `format`, cut into tap buffers
//   mic->failStartWith(std::make_exception_ptr(platform::AudioCaptureError(…)));
//   mic->blockStop(true);                  // stop() waits until blockStop(false)
//
// Thread-safety: every member may be called from any thread; a delivery runs the tap on the caller.
#include "Platform/AudioCapture/AudioInput.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

class FakeAudioInput final : public platform::AudioInput {
public:
    class Handle {
    public:
        /// Cuts `interleaved` into buffers of the tap's size (the last one shorter) and hands each
        /// to the tap while the input runs and a tap is installed. Returns the buffers handed over.
        int deliver(const std::vector<float>& interleaved);
        /// Hands over one buffer exactly as given, whatever the tap's size.
        bool deliverBuffer(const platform::PCMBuffer& buffer);
        void setFormat(platform::AudioFormat format);
        void failStartWith(std::exception_ptr error);
        void blockStop(bool blocked);
        bool isRunning() const;
        bool hasTap() const;
        int startCount() const;

    private:
        friend class FakeAudioInput;
        mutable std::mutex mutex_;
        std::condition_variable stopReleased_;
        platform::AudioFormat format_;
        Tap tap_;
        uint32_t tapFrames_ = 4096;
        bool running_ = false;
        bool stopBlocked_ = false;
        int starts_ = 0;
        std::exception_ptr startError_;
        std::mutex deliveryMutex_;  // held while a tap call runs, so removeTap waits for it
    };

    explicit FakeAudioInput(platform::AudioFormat format);
    std::shared_ptr<Handle> handle() const { return handle_; }

    platform::AudioFormat outputFormat() override;
    void installTap(uint32_t bufferFrames, Tap tap) override;
    void removeTap() override;
    void start() override;
    void stop() override;

private:
    std::shared_ptr<Handle> handle_;
};

}  // namespace testsupport
