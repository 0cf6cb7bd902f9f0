/*
 * Checks how AudioStream cuts written samples into possibly overlapping chunks, which are pushed
 * to a bound consumer from inside write, pushed on a delivery thread, or pulled by the reader when
 * nothing is bound. The constructor arguments are chunk duration, skip, start time, chunking,
 * startup, sample rate and capacity, with times in seconds. Most tests use a rate of 1, so that
 * seconds and sample counts are the same number and a start time doubles as a sample index.
 * Collector records what a synchronous consumer receives, and the tests compare that list whole,
 * so a missing, extra or reordered chunk fails.
 */
#include "BrenvoAudio/Shared/AudioStream.h"
#include "TestSupport/LogRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>

using brenvo::AudioStream;
using brenvo::AudioStreamError;
using Chunking = brenvo::AudioStreamChunkingStrategy;
using Startup = brenvo::AudioStreamStartupStrategy;

namespace {

// Equality compares the start time exactly, without tolerance. That works because the tests using
// it run at a rate of 1 with whole-number times.
struct Emitted {
    std::vector<float> samples;
    double start;
    bool operator==(const Emitted&) const = default;
};

struct Collector {
    std::vector<Emitted> chunks;
    // The callback keeps a pointer to this collector, so the collector must stay alive and in
    // place for as long as the stream is written to.
    void attach(AudioStream& stream) {
        stream.bind([this](std::vector<float> s, double t) { chunks.push_back({std::move(s), t}); });
    }
};

// Both ends are included: range(3, 6) is {3, 4, 5, 6}.
std::vector<float> range(float from, float to) {
    std::vector<float> v;
    for (float x = from; x <= to; x += 1) v.push_back(x);
    return v;
}

AudioStreamError::Case constructionFailure(double duration, std::optional<double> skip,
                                           std::optional<double> capacity) {
    try {
        AudioStream stream(duration, skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, capacity);
    } catch (const AudioStreamError& e) {
        return e.errorCase();
    }
    // Reaching this point means the constructor accepted the arguments. The failure is recorded
    // here because the value returned below could match the caller's expectation.
    ADD_FAILURE() << "constructed";
    return AudioStreamError::Case::bufferTooSmall;
}

}  // namespace

TEST(AudioStream, DerivedSizes) {
    const AudioStream stream(1.0, 0.5);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 8000);
    EXPECT_EQ(stream.overlapSize(), 8000);
    EXPECT_DOUBLE_EQ(stream.chunkOverlap(), 0.5);
    // Without an explicit capacity the buffer holds one chunk plus one skip: 16000 + 8000. With
    // the skip left out, it equals the chunk duration, so 2 s gives 32000 + 32000 below.
    EXPECT_EQ(stream.bufferCapacity(), 24000);
    EXPECT_EQ(AudioStream(2.0).chunkSkip(), 2.0);
    EXPECT_EQ(AudioStream(2.0).bufferCapacity(), 64000);
    // Halves round away from zero.
    EXPECT_EQ(AudioStream(2.5, 1.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1).chunkSize(), 3);
    // Rounding to even would also turn 1.5 into 2. It is the 2.5 above, giving 3 and not 2, that
    // tells the two rules apart.
    EXPECT_EQ(AudioStream(2.5, 1.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1).skipSize(), 2);
}

TEST(AudioStream, InvalidParameters) {
    using Case = AudioStreamError::Case;
    // Durations are judged after conversion to samples: 0.00001 s at 16000 Hz is 0.16 of a sample,
    // which rounds to an empty chunk. The tiny skip below fails in the same way.
    EXPECT_EQ(constructionFailure(0.00001, std::nullopt, std::nullopt), Case::invalidChunkDuration);
    EXPECT_EQ(constructionFailure(1.0, 2.0, std::nullopt), Case::invalidChunkSkip);
    EXPECT_EQ(constructionFailure(1.0, 0.00001, std::nullopt), Case::invalidChunkSkip);
    // Half a second is 8000 samples, too few to hold one chunk of 16000.
    EXPECT_EQ(constructionFailure(1.0, std::nullopt, 0.5), Case::bufferTooSmall);
    EXPECT_EQ(constructionFailure(std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt),
              Case::invalidChunkDuration);
    EXPECT_EQ(AudioStreamError(Case::invalidChunkSkip), AudioStreamError(Case::invalidChunkSkip));
    // The comparison is byte for byte, so the typographic apostrophe is part of the expected
    // message.
    EXPECT_STREQ(AudioStreamError(Case::bufferTooSmall).what(),
                 "The operation couldn’t be completed. (BrenvoAudio.AudioStreamError error 0.)");
}

TEST(AudioStream, StartSilentPrependsTheOverlapAsSilence) {
    for (Chunking chunking : {Chunking::useFixedSkip, Chunking::useMostRecent}) {
        AudioStream stream(4, 2, 10.0, chunking, Startup::startSilent, 1);
        // The overlap is 4 - 2 = 2 samples. Putting two zeros in front moves the start from 10
        // back to 8, so real audio still begins at 10, and two written samples are enough for a
        // full chunk.
        EXPECT_DOUBLE_EQ(stream.bufferStartTime(), 8.0);
        EXPECT_EQ(stream.writeIndex(), 2);
        Collector collected;
        collected.attach(stream);
        stream.write(std::vector<float>{5, 6});
        EXPECT_EQ(collected.chunks, (std::vector<Emitted>{{{0, 0, 5, 6}, 8.0}}));
    }
}

TEST(AudioStream, RampUpWithFixedSkipGrowsThenSlides) {
    AudioStream stream(4, 2, 0, Chunking::useFixedSkip, Startup::rampUpChunkSize, 1);
    Collector collected;
    collected.attach(stream);
    // Writing one sample at a time shows the exact moment each chunk becomes due: after samples 2,
    // 4, 6 and 8. The first two chunks both start at 0 because nothing is dropped until the chunk
    // has grown to its full size of 4.
    for (float x = 1; x <= 8; ++x) stream.write(std::vector<float>{x});
    EXPECT_EQ(collected.chunks,
              (std::vector<Emitted>{{{1, 2}, 0}, {{1, 2, 3, 4}, 0}, {{3, 4, 5, 6}, 2}, {{5, 6, 7, 8}, 4}}));
}

TEST(AudioStream, RampUpWithMostRecentGivesGrowingTails) {
    AudioStream stream(4, 2, 0, Chunking::useMostRecent, Startup::rampUpChunkSize, 1);
    Collector collected;
    collected.attach(stream);
    for (float x = 1; x <= 6; ++x) stream.write(std::vector<float>{x});
    EXPECT_EQ(collected.chunks, (std::vector<Emitted>{{{1, 2}, 0}, {{1, 2, 3, 4}, 0}, {{3, 4, 5, 6}, 2}}));
}

TEST(AudioStream, MostRecentKeepsOnlyTheNewestChunkOnOverflow) {
    AudioStream stream(4, 2, 0, Chunking::useMostRecent, Startup::waitForFullChunk, 1, 6);
    Collector collected;
    collected.attach(stream);
    // Ten samples arrive at once for a capacity of 6. The newest four are delivered, starting at
    // index 6, and the last two stay behind as the overlap for the next chunk.
    stream.write(range(1, 10));
    EXPECT_EQ(collected.chunks, (std::vector<Emitted>{{{7, 8, 9, 10}, 6.0}}));
    EXPECT_EQ(stream.bufferedSamples(), (std::vector<float>{9, 10}));
}

// A time stamp gives the end of the block being written, not its beginning. The stream compares it
// with the end it expects from the samples already held, then fills the gap or steps back.
TEST(AudioStream, TimeStampsInsertSilenceOrOverwrite) {
    AudioStream stream(1000, 500, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1, 2000);
    stream.write(std::vector<float>(10, 1.0f));
    // The block would end at 20; stamped 120, 100 zeros go first.
    stream.write(std::vector<float>(10, 2.0f), 120.0);
    auto buffered = stream.bufferedSamples();
    // This stops the test on a wrong size, since the iterator offsets below would run past the end
    // of a shorter vector. The 120 samples are 10 ones, 100 zeros and 10 twos.
    ASSERT_EQ(buffered.size(), 120u);
    EXPECT_EQ(std::count(buffered.begin() + 10, buffered.begin() + 110, 0.0f), 100);
    EXPECT_EQ(buffered[110], 2.0f);
    // Stamped 10 short of the expected end: the block overwrites the newest 10 samples.
    stream.write(std::vector<float>(10, 3.0f), 120.0);
    buffered = stream.bufferedSamples();
    ASSERT_EQ(buffered.size(), 120u);
    EXPECT_EQ(std::vector<float>(buffered.begin() + 110, buffered.end()), std::vector<float>(10, 3.0f));
    // The last inserted zero is untouched, so the overwrite went back exactly 10 samples.
    EXPECT_EQ(buffered[109], 0.0f);
}

TEST(AudioStream, StampBeforeTheBufferStartMovesTheStartEarlier) {
    AudioStream stream(4, 2, 10.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1);
    stream.write(std::vector<float>{1, 2}, 9.0);  // would end at 12; stamped 9
    // The stamp is 3 s earlier than expected and there are no older samples to overwrite, so the
    // start moves from 10 to 7. The two samples then end at 9, as stamped.
    EXPECT_DOUBLE_EQ(stream.bufferStartTime(), 7.0);
    EXPECT_EQ(stream.bufferedSamples(), (std::vector<float>{1, 2}));
}

TEST(AudioStream, EmptyBlockChangesNothing) {
    AudioStream stream(4, 2, 0, Chunking::useFixedSkip, Startup::startSilent, 1);
    const auto before = std::make_tuple(stream.writeIndex(), stream.bufferStartTime(), stream.temporaryChunkSize());
    // With samples in the block, a stamp of 50 would call for inserted silence. An empty block
    // must be ignored before its stamp is looked at.
    stream.write(std::vector<float>{}, 50.0);
    EXPECT_EQ(std::make_tuple(stream.writeIndex(), stream.bufferStartTime(), stream.temporaryChunkSize()), before);
}

TEST(AudioStream, UnboundStreamAccumulatesAndDropsTheOldestOnOverflow) {
    AudioStream stream(4, 2, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1);  // capacity 6
    stream.write(range(1, 4));
    EXPECT_TRUE(stream.hasNewChunk());
    stream.write(range(5, 8));
    // Eight samples do not fit in 6, so 1 and 2 are dropped and the start time moves on by 2 s to
    // match.
    EXPECT_EQ(stream.bufferedSamples(), range(3, 8));
    EXPECT_DOUBLE_EQ(stream.bufferStartTime(), 2.0);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, range(3, 6));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 2.0);
    // Each read moves on by the skip of 2, so this chunk shares 5 and 6 with the previous one.
    // Afterwards 7 and 8 remain, too few for another chunk until 9 and 10 arrive.
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, range(5, 8));
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(range(9, 10));
    const auto sum = stream.withChunkIfAvailable<std::deque<float>>([](std::deque<float> d, double start) {
        return std::accumulate(d.begin(), d.end(), 0.0f) + static_cast<float>(start);
    });
    // The last term is the start time: sample 7 has index 6.
    EXPECT_EQ(sum, 7.0f + 8 + 9 + 10 + 6);
}

TEST(AudioStream, ConsumerErrorsPropagateAndLeaveLaterChunksBuffered) {
    AudioStream stream(2, 1, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1, 8);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        throw std::runtime_error("consumer failed");
    });
    EXPECT_THROW(stream.write(range(1, 5)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    stream.unbind();
    auto next = stream.readChunkIfAvailable();
    ASSERT_TRUE(next);
    // The chunk {1, 2} counts as consumed although its consumer threw. It is not offered again,
    // and reading resumes one skip later.
    EXPECT_EQ(next->chunk, range(2, 3));
}

TEST(AudioStream, ConsumerMayUnbindItself) {
    AudioStream stream(2, 1, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1, 8);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        // The consumer removes its own binding while it is running. Six samples hold five chunks,
        // but delivery must stop after this one and leave the others in the buffer.
        stream.unbind();
    });
    stream.write(range(1, 6));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());
}

TEST(AudioStream, ConcurrentDeliveryAndOtherSequenceConsumers) {
    AudioStream stream(2, 2, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1);
    std::vector<std::deque<float>> seen;
    // Spelling out the std::function type selects a deque as the chunk container. Without a
    // priority the delivery happens inside write, so the result can be checked straight away.
    stream.bind(
        std::function<void(std::deque<float>, double)>([&](std::deque<float> d, double) { seen.push_back(d); }));
    stream.write(range(1, 2));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::deque<float>{1, 2}));

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Emitted> delivered;
    // Giving a priority moves delivery to another thread, so the shared vector needs the mutex.
    // These locals are destroyed before the stream, which is why the test waits for both chunks.
    stream.bind(brenvo::AudioStreamTaskPriority::medium, [&](std::vector<float> s, double t) {
        std::lock_guard lock(mutex);
        delivered.push_back({std::move(s), t});
        arrived.notify_all();
    });
    stream.write(range(3, 6));
    std::unique_lock lock(mutex);
    // The predicate covers a chunk that arrived before the wait began, and a wake-up after just
    // the first one.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return delivered.size() == 2; }));
    std::sort(delivered.begin(), delivered.end(), [](const Emitted& a, const Emitted& b) { return a.start < b.start; });
    EXPECT_EQ(delivered, (std::vector<Emitted>{{{3, 4}, 2}, {{5, 6}, 4}}));
}

TEST(AudioStream, ConcurrentDeliveriesRunInOrderSurviveAFailureAndFinishBeforeDestruction) {
    // The recorder is declared outside the block so that it is still there while the stream's
    // destructor runs the remaining deliveries.
    testsupport::LogRecorder log;
    std::vector<double> starts;  // written by the delivery thread, read after the stream is gone
    {
        AudioStream stream(1, 1, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1);
        stream.bind(brenvo::AudioStreamTaskPriority::low, [&](std::vector<float>, double start) {
            if (start == 1) throw std::runtime_error("consumer broke");
            starts.push_back(start);
        });
        // Each write completes a one-sample chunk whose start time equals i. The one at 1 throws,
        // which must be logged without stopping those at 2, 3 and 4.
        for (int i = 0; i < 5; ++i) stream.write(std::vector<float>{float(i)});
    }  // the destructor lets queued deliveries run, then joins the delivery thread
    EXPECT_EQ(starts, (std::vector<double>{0, 2, 3, 4}));
    EXPECT_TRUE(log.contains("AudioStream", platform::LogType::error, "consumer broke"));
}

TEST(AudioStream, PCMBuffersAreConvertedToTheStreamRate) {
    AudioStream stream(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    Collector collected;
    collected.attach(stream);
    platform::PCMBuffer buffer(platform::AudioFormat{platform::CommonFormat::float32, 48000, 2, false}, 9600);
    for (uint32_t c = 0; c < 2; ++c) {
        // Both channels carry the same constant, so the converted mono signal should hold that
        // value too.
        for (uint32_t f = 0; f < 9600; ++f) buffer.floatChannelData(c)[f] = 0.25f;
    }
    buffer.setFrameLength(9600);
    stream.write(buffer);
    // The input lasts 9600 / 48000 = 0.2 s, about 3200 samples at 16000 Hz. One chunk of 1600 is
    // required, so the test does not depend on the converter's exact output length.
    ASSERT_GE(collected.chunks.size(), 1u);
    EXPECT_EQ(collected.chunks[0].samples.size(), 1600u);
    // Sample 800 lies in the middle of the chunk, away from any settling of the resampler at the
    // start.
    EXPECT_NEAR(collected.chunks[0].samples[800], 0.25f, 1e-3f);

    platform::SampleBuffer missing;
    // The buffer claims ten samples but nothing else is filled in. The write must fail before it
    // changes the stream, hence the unchanged write index.
    missing.sampleCount = 10;
    const auto before = stream.writeIndex();
    EXPECT_ANY_THROW(stream.write(missing));
    EXPECT_EQ(stream.writeIndex(), before);
}
