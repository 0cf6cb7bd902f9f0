/*
 * Runs a producer on its own thread and passes its frames to the consumer through a channel.
 * Thread and stream share ownership of that channel and the cancelled flag, so the stream object
 * can be moved while the producer runs.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsAudioFrameStream.h"

namespace brenvo::PocketTtsSynthesizer {

AudioFrameStream AudioFrameStream::start(Producer producer) {
    AudioFrameStream stream;
    stream.shared_ = std::make_shared<Shared>();
    // Captures the shared state rather than the stream, whose address changes when it is moved.
    stream.thread_ = std::jthread([shared = stream.shared_, producer = std::move(producer)](std::stop_token stop) {
        try {
            // After the consumer has gone the channel is finished and drops what is sent.
            producer([&shared](AudioFrame frame) { shared->frames.send(std::move(frame)); }, stop);
            shared->frames.finish();
        } catch (...) {
            shared->frames.finish(std::current_exception());
        }
    });
    return stream;
}

AudioFrameStream& AudioFrameStream::operator=(AudioFrameStream&& other) noexcept {
    if (this != &other) {
        // The old run must end before its channel and thread are replaced.
        stopAndJoin();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

AudioFrameStream::~AudioFrameStream() {
    stopAndJoin();
}

std::optional<AudioFrame> AudioFrameStream::next() {
    if (!shared_ || shared_->cancelled) return std::nullopt;
    std::optional<AudioFrame> frame = shared_->frames.next();
    // cancel() may come during the wait; it sets the flag before finishing the channel, so a frame
    // taken meanwhile is dropped here.
    if (shared_->cancelled) return std::nullopt;
    return frame;
}

void AudioFrameStream::cancel() {
    // A default-constructed or moved-from stream has no run to cancel.
    if (!shared_) return;
    shared_->cancelled = true;
    thread_.request_stop();
    shared_->frames.finish();
}

void AudioFrameStream::stopAndJoin() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

}  // namespace brenvo::PocketTtsSynthesizer
