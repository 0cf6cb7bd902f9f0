/*
 * Keeps a sliding window of recent samples, appends blocks to it and cuts chunks from it. A write
 * settles the block's time stamp, appends the block, then reads and delivers chunks one at a time
 * until none is due. The first writeIndex_ samples of buffer_ are valid, bufferStartTime_ is the
 * time of the first, and temporaryChunkSize_ is the fill at which the next chunk is due.
 * prepareToAppend and the methods ending in Locked change this state together and need mutex_ held
 * exclusively.
 */
#include "BrenvoAudio/Shared/AudioStream.h"

#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/DSP/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace brenvo {

namespace {

// Halves away from zero; nothing for values that are not finite or do not fit 64 bits.
std::optional<int64_t> roundedSamples(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value);
    // The bounds lie just inside the 64-bit range (about 9.22e18), since casting a double beyond
    // it is undefined.
    if (rounded < -9.2e18 || rounded > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(rounded);
}

}  // namespace

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(0),
      skipSize_(0),
      chunkingStrategy_(chunkingStrategy),
      converter_(platform::AudioFormat{platform::CommonFormat::float32, sampleRate, 1, false}, false) {
    using Case = AudioStreamError::Case;
    if (!std::isfinite(sampleRate) || sampleRate <= 0) throw AudioStreamError(Case::invalidChunkDuration);
    const auto c = roundedSamples(chunkDuration_ * sampleRate_);
    if (!c || *c < 1) throw AudioStreamError(Case::invalidChunkDuration);
    const auto s = roundedSamples(chunkSkip_ * sampleRate_);
    // A skip longer than the chunk is refused, so the overlap chunkSize_ - skipSize_ is never
    // negative.
    if (!s || *s < 1 || *c < *s) throw AudioStreamError(Case::invalidChunkSkip);
    chunkSize_ = *c;
    skipSize_ = *s;
    const auto capacity = roundedSamples(bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration_) * sampleRate_);
    // The buffer must hold a full chunk, or one could never become due. With 1 s chunks, a 0.5 s
    // skip and 16 kHz, the default capacity is 24000 samples.
    if (!capacity || *capacity < chunkSize_) throw AudioStreamError(Case::bufferTooSmall);
    if (!std::isfinite(streamStartTime)) throw AudioStreamError(Case::invalidChunkDuration);
    buffer_.assign(static_cast<std::size_t>(*capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            // The overlap counts as already written, and the zeros just assigned serve as its
            // silence. With 1 s chunks and a 0.5 s skip, 8000 more samples complete the first
            // chunk, which starts 0.5 s before streamStartTime.
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(mutex_);
    return writeIndex_ >= temporaryChunkSize_;
}

int64_t AudioStream::writeIndex() const {
    std::shared_lock lock(mutex_);
    return writeIndex_;
}

int64_t AudioStream::temporaryChunkSize() const {
    std::shared_lock lock(mutex_);
    return temporaryChunkSize_;
}

double AudioStream::bufferStartTime() const {
    std::shared_lock lock(mutex_);
    return bufferStartTime_;
}

std::vector<float> AudioStream::bufferedSamples() const {
    std::shared_lock lock(mutex_);
    const auto valid = std::clamp<int64_t>(writeIndex_, 0, static_cast<int64_t>(buffer_.size()));
    return std::vector<float>(buffer_.begin(), buffer_.begin() + valid);
}

void AudioStream::bind(Consumer consumer) {
    std::unique_lock lock(mutex_);
    binding_ = Binding{std::move(consumer), {}};
}

void AudioStream::bind(AudioStreamTaskPriority priority, Consumer consumer) {
    bindDetached(priority, [consumer = std::move(consumer)](std::vector<float> samples, double start) {
        // Each work item holds its own copy of the consumer, so a later unbind() does not affect
        // queued deliveries. It is mutable so that it can move its samples out, and is therefore
        // meant to run once.
        return std::function<void()>(
            [consumer, samples = std::move(samples), start]() mutable { consumer(std::move(samples), start); });
    });
}

void AudioStream::bindDetached(AudioStreamTaskPriority, DetachedConsumer consumer) {
    // Threads have no portable priority here; the value is accepted for callers that set one.
    std::unique_lock lock(mutex_);
    binding_ = Binding{{}, std::move(consumer)};
}

void AudioStream::unbind() {
    std::unique_lock lock(mutex_);
    binding_ = Binding{};
}

AudioStream::Binding AudioStream::currentBinding() const {
    std::shared_lock lock(mutex_);
    // Returned as a copy, so the consumer stays alive while it runs even if it is replaced or
    // unbound meanwhile.
    return binding_;
}

void AudioStream::deliver(const Binding& binding, Chunk chunk) {
    // A plain consumer runs right here on the writer's thread, which is how its errors reach the
    // caller of write().
    if (binding.consumer) {
        binding.consumer(std::move(chunk.chunk), chunk.chunkStartTime);
        return;
    }
    std::function<void()> work = binding.detached(std::move(chunk.chunk), chunk.chunkStartTime);
    std::lock_guard lock(workerMutex_);
    if (!worker_) {
        worker_ = std::make_unique<DeliveryWorker>([](std::exception_ptr error) {
            static const AppLogger logger("AudioStream");
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                logger.error(std::string("Asynchronous chunk consumer failed: ") + e.what());
            } catch (...) {
                logger.error("Asynchronous chunk consumer failed");
            }
        });
    }
    // Posted under workerMutex_, so the worker cannot be moved away by the destructor between the
    // check and this call.
    worker_->post(std::move(work));
}

AudioStream::~AudioStream() {
    // Pending deliveries run (they may still read the stream), then the thread is joined.
    std::unique_ptr<DeliveryWorker> worker;
    {
        // The worker is only moved out under the lock and destroyed after its release: a delivery
        // still running may write to the stream and need this mutex in deliver().
        std::lock_guard lock(workerMutex_);
        worker = std::move(worker_);
    }
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    const auto n = static_cast<int64_t>(samples.size());
    if (n == 0) return;
    {
        std::unique_lock lock(mutex_);
        if (atTime && std::isfinite(*atTime)) {
            const auto start = roundedSamples(bufferStartTime_ * sampleRate_);
            const auto expected = roundedSamples(*atTime * sampleRate_);
            if (start && expected) {
                // The stamp marks the block's end, so it is compared with where the end would
                // fall. With 8000 samples buffered from time 0 at 16 kHz, a block of 1600 would
                // end at 9600. A stamp of 0.7 s means 11200, so 1600 zeros go in first; 0.55 s
                // means 8800, so the newest 800 samples are overwritten.
                const int64_t end = *start + writeIndex_ + n;
                const int64_t d = *expected - end;
                if (d >= 1) {
                    appendZerosLocked(d, n);
                } else if (d < 0) {
                    writeIndex_ += d;
                    if (writeIndex_ < 0) {
                        // The block begins before the buffer does, so the start time moves back by
                        // the shortfall: an index of -1600 at 16 kHz means 0.1 s.
                        bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                        writeIndex_ = 0;
                    }
                }
            }
        }
        appendLocked(samples.data(), n);
    }
    Binding binding = currentBinding();
    // The lock is taken anew for each chunk and released before delivery. The binding is read
    // again each round, so a consumer that unbinds or replaces itself takes effect with the next
    // chunk. Without a consumer, chunks stay in the buffer to be pulled.
    while (binding) {
        std::optional<Chunk> chunk;
        {
            std::unique_lock lock(mutex_);
            chunk = readChunkLocked();
        }
        if (!chunk) break;
        deliver(binding, std::move(*chunk));
        binding = currentBinding();
    }
}

void AudioStream::write(const platform::PCMBuffer& buffer, std::optional<double> atTime) {
    // Converted before the lock is taken, so a failure leaves the stream as it was and other
    // threads are not held up.
    const std::vector<float> samples = converter_.resampleBuffer(buffer);
    write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const platform::SampleBuffer& buffer, std::optional<double> atTime) {
    const platform::PCMBuffer pcm = AudioConverter::makePCMBuffer(buffer);
    const std::vector<float> samples = converter_.convertBuffer(pcm, converter_.targetFormat());
    write(std::span<const float>(samples), atTime);
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(mutex_);
    return readChunkLocked();
}

// Makes room for `count` samples and returns how many of the last ones to write at writeIndex_. If
// the fill would pass `cap`, the oldest are forgotten until it ends at `target`. With 4000
// buffered, 30000 arriving and both limits 24000, forgetting 10000 leaves the index at -6000: the
// first 6000 new samples are dropped and 24000 go in at 0.
int64_t AudioStream::prepareToAppend(int64_t count, int64_t cap, int64_t target) {
    int64_t f = writeIndex_ + count;
    if (f > cap) {
        forgetOldestLocked(f - target);
        f = target;
    }
    if (f <= 0) {
        // Nothing fits, as when the block after a gap is larger than the buffer. The negative
        // index is kept so that the following append drops that many of its own leading samples.
        writeIndex_ = f;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    const int64_t dropped = -writeIndex_;
    writeIndex_ = 0;
    return count - dropped;
}

void AudioStream::appendLocked(const float* samples, int64_t count) {
    const auto size = static_cast<int64_t>(buffer_.size());
    // On overflow, useFixedSkip keeps a full buffer, while useMostRecent keeps just enough for the
    // chunk now due.
    const int64_t target = chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? size : temporaryChunkSize_;
    const int64_t r = prepareToAppend(count, size, target);
    if (r <= 0) return;
    platform::dsp::copy(samples + (count - r), buffer_.data() + writeIndex_, static_cast<std::size_t>(r));
    writeIndex_ += r;
}

void AudioStream::appendZerosLocked(int64_t zeros, int64_t before) {
    const auto size = static_cast<int64_t>(buffer_.size());
    // Leaves room for the real block that follows, so that it does not push out more. With
    // capacity 24000 and a block of 1600, silence ends at 22400 at most.
    const int64_t cap = size - before;
    const int64_t target =
        (chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : size) - before;
    const int64_t r = prepareToAppend(zeros, cap, target);
    if (r <= 0) return;
    platform::dsp::clear(buffer_.data() + writeIndex_, static_cast<std::size_t>(r));
    writeIndex_ += r;
}

// The index and the start time move by the same amount, so the time of the stream's end does not
// change. A count above writeIndex_ leaves the index negative, which prepareToAppend resolves.
void AudioStream::forgetOldestLocked(int64_t count) {
    if (count < writeIndex_) {
        // memmove because the source and destination ranges may overlap.
        std::memmove(buffer_.data(), buffer_.data() + count,
                     static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkLocked() {
    const int64_t t = temporaryChunkSize_;
    if (writeIndex_ < t) return std::nullopt;
    Chunk chunk;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        chunk.chunk.assign(buffer_.begin(), buffer_.begin() + t);
        chunk.chunkStartTime = bufferStartTime_;
        // A full chunk advances the window by one skip. A shorter early chunk removes nothing, so
        // the next starts at the same sample and is longer: with a chunk of 16000 and a skip of
        // 4800 the sizes are 4800, 9600, 14400 and 16000.
        if (t == chunkSize_) {
            forgetOldestLocked(skipSize_);
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, t + skipSize_);
        }
    } else {
        const int64_t start = writeIndex_ - t;
        chunk.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        chunk.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
        if (t == chunkSize_) {
            // Keeps only the overlap, which is shorter than a chunk, so a backlog gives one full
            // chunk and no more. With 20000 buffered, a chunk of 16000 and a skip of 8000, the
            // chunk starts at 4000 and 12000 samples are forgotten, leaving the newest 8000.
            forgetOldestLocked(writeIndex_ - (chunkSize_ - skipSize_));
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, t + skipSize_);
        }
    }
    return chunk;
}

}  // namespace brenvo
