/*
 * Checks how transcription progress is published to a stream a consumer can read later or from
 * another thread. A session opens with 0.0, passes on reported fractions, and ends with 1.0 on
 * success or with the error on failure. Values are queued, which lets these single-threaded tests
 * write first and read afterwards. Once a stream has ended, the emitter moves on to a new one.
 */
#include "BrenvoAudio/ASR/ProgressEmitter.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brenvo {
namespace {

std::vector<double> drainProgress(const ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream->next()) values.push_back(*value);
    return values;
}

TEST(ProgressEmitterTest, NothingIsWrittenBeforeASessionOpens) {
    ProgressEmitter emitter;
    // This report is dropped rather than kept for later: the stream opened below holds just its
    // own start and end values.
    emitter.report(0.5);
    EXPECT_EQ(emitter.currentStream(), nullptr);
    auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);  // same open stream
    emitter.finishSession();
    EXPECT_EQ(drainProgress(stream), (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitterTest, FinishOnAnIdleEmitterOnlyOpensASession) {
    ProgressEmitter emitter;
    // With no session to close, the call leaves a fresh one open for the next consumer, without
    // the closing 1.0.
    emitter.finishSession();
    auto stream = emitter.currentStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->isFinished());
    EXPECT_EQ(stream->next(), 0.0);
}

TEST(ProgressEmitterTest, ReportsAreClampedAndASessionEndsWithOne) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.25);
    // 1.5 is delivered as 1.0 and -0.2 as 0.0. A reported 1.0 does not end the session, and values
    // may go down: the emitter limits the range, not the order.
    emitter.report(1.5);
    emitter.report(-0.2);
    emitter.finishSession();
    EXPECT_EQ(drainProgress(stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));
    auto next = emitter.ensureSession();
    EXPECT_NE(next, stream);
    EXPECT_EQ(next->next(), 0.0);
}

TEST(ProgressEmitterTest, FailureEndsTheStreamWithTheErrorAndNoOne) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.5);
    // Values already queued are handed out before the error is thrown, so the consumer still sees
    // 0.5.
    emitter.failSession(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(stream->next(), 0.5);
    EXPECT_THROW(stream->next(), std::runtime_error);
}

TEST(ProgressEmitterTest, AConsumerThatStopsEarlyGetsANewSessionNextTime) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    stream->finish();  // the consumer walks away
    // The report finds its stream finished and opens a new session for the value, which is why the
    // stream fetched next already holds 0.5. Compare the first test, where no session had ever
    // been opened and the value was lost.
    emitter.report(0.5);
    auto fresh = emitter.ensureSession();
    ASSERT_NE(fresh, stream);
    emitter.finishSession();
    EXPECT_EQ(drainProgress(fresh), (std::vector<double>{0.0, 0.5, 1.0}));
}

}  // namespace
}  // namespace brenvo
