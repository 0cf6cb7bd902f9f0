#pragma once
// The consumer's end of a streaming PocketTTS synthesis: 80 ms frames arrive as they are decoded,
// in order, through an unbounded buffer, so a slow consumer never slows generation down.
//
//   auto stream = PocketTtsSynthesizer::synthesizeStreaming("Hello there.", "alba", 0.7f, std::nullopt);
//   while (auto frame = stream.next()) play(frame->samples);   // rethrows a generation error at its place
//   stream.cancel();                                            // or just drop the stream
//
// `next()` returns nothing once the run has ended normally or was cancelled; an error raised while
// generating is thrown by `next()` after the frames that came before it, and nothing follows it.
// Cancelling (or destroying the stream) stops the generator before its next language-model step;
// the destructor waits for the frame in progress, so no generation thread outlives its stream.
// Thread-safety: `next()` from one consumer thread; `cancel()` from any thread.
#include "Platform/Core/Channel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace brenvo::PocketTtsSynthesizer {

struct AudioFrame {
    std::vector<float> samples;  // 1920 samples at 24 kHz mono, as the codec decoder returned them
    int64_t frameIndex = 0;      // generation step within the chunk, from 0
    int64_t chunkIndex = 0;      // from 0
    int64_t chunkCount = 0;
    bool operator==(const AudioFrame&) const = default;
};

class AudioFrameStream {
public:
    using Deliver = std::function<void(AudioFrame)>;
    /// Produces every frame through `deliver`, checking `stop` where it may end early.
    using Producer = std::function<void(const Deliver& deliver, std::stop_token stop)>;

    /// Runs `producer` on a thread of its own. Its return finishes the stream; what it throws
    /// finishes the stream with that error.
    static AudioFrameStream start(Producer producer);

    AudioFrameStream() = default;
    AudioFrameStream(AudioFrameStream&&) noexcept = default;
    AudioFrameStream& operator=(AudioFrameStream&& other) noexcept;
    ~AudioFrameStream();

    /// The next frame, waiting for it.
    std::optional<AudioFrame> next();
    /// Stops generation; frames not yet taken are dropped. Does not wait.
    void cancel();

private:
    struct Shared {
        platform::Channel<AudioFrame> frames;
        std::atomic<bool> cancelled{false};
    };

    void stopAndJoin();

    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace brenvo::PocketTtsSynthesizer
