#pragma once
// Turns an endless stream of audio blocks into fixed-length, overlapping chunks with their start
// times. Blocks may carry a time stamp: gaps are filled with silence, overlaps overwrite the
// newest samples. Chunks go to a bound consumer as soon as they are complete, or are pulled.
//   useFixedSkip   chunks come from the front of the buffer; the window advances by the skip.
//   useMostRecent  chunks are the newest samples; after each full chunk only the overlap is kept.
//   startSilent       the first chunk is due after one skip and starts with silence;
//   rampUpChunkSize   early chunks are shorter, growing by one skip each time;
//   waitForFullChunk  nothing before a full chunk has arrived.
// Usage:
//   brenvo::AudioStream stream(1.0, 0.5);            // 1 s chunks every 0.5 s at 16 kHz
//   stream.bind([](std::vector<float> chunk, double start) { … });
//   stream.write(samples);                          // or stream.write(samples, timeStamp)
// Thread-safety: every operation may be called from any thread (a readers-writer lock guards
// the state); consumers run outside the lock, so they may call back into the stream.
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "BrenvoAudio/Shared/AudioStreamError.h"
#include "BrenvoAudio/Shared/DeliveryWorker.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Audio/SampleBuffer.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

namespace brenvo {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };
/// The priority asked for the deliveries of an asynchronous consumer (accepted; threads here have none).
enum class AudioStreamTaskPriority { background, utility, low, medium, high, userInitiated };

class AudioStream {
public:
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0;
    };
    using Consumer = std::function<void(std::vector<float>, double)>;

    /// Durations and times in seconds. No skip means the chunk duration (no overlap); no buffer
    /// capacity means one chunk plus one skip. Throws AudioStreamError.
    explicit AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt,
                         double streamStartTime = 0,
                         AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                         AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk,
                         double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    int64_t chunkSize() const { return chunkSize_; }
    int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    int64_t bufferCapacity() const { return static_cast<int64_t>(buffer_.size()); }
    const AudioConverter& converter() const { return converter_; }

    bool hasNewChunk() const;
    int64_t writeIndex() const;
    int64_t temporaryChunkSize() const;
    double bufferStartTime() const;
    /// A copy of the valid samples at the front of the buffer.
    std::vector<float> bufferedSamples() const;

    /// Sets the consumer (replacing any previous one); its errors propagate out of write().
    void bind(Consumer consumer);
    /// A consumer of another growable float sequence (e.g. std::deque<float>).
    template <typename Sequence>
    void bind(std::function<void(Sequence, double)> consumer) {
        bind(Consumer([consumer = std::move(consumer)](std::vector<float> samples, double start) {
            consumer(Sequence(samples.begin(), samples.end()), start);
        }));
    }
    /// An asynchronous consumer: each chunk is queued to the stream's own delivery thread, so
    /// write() does not wait. Deliveries run one at a time in chunk order; those queued before the
    /// stream is destroyed still run, and the destructor joins the thread. An error thrown by the
    /// consumer is logged (category "AudioStream") and the next chunk is still delivered.
    void bind(AudioStreamTaskPriority priority, Consumer consumer);
    template <typename Sequence>
    void bind(AudioStreamTaskPriority priority, std::function<void(Sequence, double)> consumer) {
        bindDetached(priority, [consumer = std::move(consumer)](std::vector<float> samples, double start) {
            // The conversion happens before the delivery starts.
            auto converted = std::make_shared<Sequence>(samples.begin(), samples.end());
            return [consumer, converted, start] { consumer(std::move(*converted), start); };
        });
    }
    void unbind();

    /// Appends a block and delivers every chunk that becomes complete. `atTime`: the stream time
    /// (seconds) of the block's end; non-finite stamps are ignored.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    /// Any other sequence of floats (copied first).
    template <typename Sequence>
    requires(!std::is_convertible_v<const Sequence&, std::span<const float>>) void write(
        const Sequence& samples, std::optional<double> atTime = std::nullopt) {
        std::vector<float> copy(std::begin(samples), std::end(samples));
        write(std::span<const float>(copy), atTime);
    }
    /// A PCM buffer, converted to the stream's rate first. Conversion errors leave the stream unchanged.
    void write(const platform::PCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    /// A media sample buffer, converted to the stream's rate first.
    void write(const platform::SampleBuffer& buffer, std::optional<double> atTime = std::nullopt);

    /// The next complete chunk, if any (for owners that pull instead of binding).
    std::optional<Chunk> readChunkIfAvailable();
    /// The body applied to the next chunk as `Sequence`, or nothing.
    template <typename Sequence, typename Body>
    auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::declval<Sequence>(), 0.0))> {
        auto next = readChunkIfAvailable();
        if (!next) return std::nullopt;
        return body(Sequence(next->chunk.begin(), next->chunk.end()), next->chunkStartTime);
    }

private:
    // An asynchronous consumer: makes, for a chunk, the work the delivery thread then runs.
    using DetachedConsumer = std::function<std::function<void()>(std::vector<float>, double)>;
    struct Binding {
        Consumer consumer;
        DetachedConsumer detached;
        explicit operator bool() const { return consumer || detached; }
    };
    void bindDetached(AudioStreamTaskPriority priority, DetachedConsumer consumer);
    Binding currentBinding() const;
    void deliver(const Binding& binding, Chunk chunk);

    int64_t prepareToAppend(int64_t count, int64_t cap, int64_t target);
    void appendLocked(const float* samples, int64_t count);
    void appendZerosLocked(int64_t zeros, int64_t before);
    void forgetOldestLocked(int64_t count);
    std::optional<Chunk> readChunkLocked();

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    int64_t chunkSize_;
    int64_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    AudioConverter converter_;

    mutable std::shared_mutex mutex_;
    int64_t writeIndex_ = 0;
    Binding binding_;
    int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;

    std::mutex workerMutex_;
    // Started with the first asynchronous binding; declared last, so that it is joined (and
    // pending deliveries run) while the rest of the stream still exists.
    std::unique_ptr<DeliveryWorker> worker_;
};

}  // namespace brenvo
