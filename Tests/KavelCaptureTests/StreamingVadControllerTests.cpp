/*
 * Drives a StreamingVadController on virtual clocks and checks when it closes an audio chunk.
 * Rotation feeds constant-valued buffers to the controller; its detector work queues on jobs, its
 * timer runs on main, and each reported boundary is stored with main's current time. Two causes
 * can end a chunk: a detected speech end at least three seconds after the last boundary, or sixty
 * seconds without one. Tests have to drain jobs before main, because the detector's stream state
 * must exist before audio counts.
 */
#include "KavelNativeApp/Runtime/StreamingVadController.h"
#include "TestSupport/CommaLocale.h"
#include "TestSupport/Diarization/DiarizationTestModels.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using kavel::app::StreamingVadController;

// A detector that replays what the audio says: a buffer of constant value p has probability p.
brenvo::VadManager& replayingDetector() {
    // Both statics are built on the first call and shared by the tests, so the model is written
    // and loaded once. The folder is declared first and therefore destroyed last, which keeps the
    // model file in place for the detector's whole life.
    static testsupport::TemporaryDirectory folder;
    static brenvo::VadManager detector(
        brenvo::VadConfig::defaultConfig(),
        platform::ml::Model::load(testsupport::writeCompiledModel(folder.path(), testsupport::echoVadModel())));
    return detector;
}

// Holds the controller with its two queues. The queues are declared before the controller because
// its constructor receives them.
struct Rotation {
    explicit Rotation(bool withDetector = true)
        : controller(withDetector ? &replayingDetector() : nullptr, main, jobs) {
        // Virtual time makes the boundaries exact numbers, so tests compare them with plain
        // equality.
        controller.setOnChunkBoundary([this] { boundaries.push_back(main.elapsedSeconds()); });
    }
    void start() {
        controller.start();
        jobs->runUntilIdle();  // the detector's stream state
        main.runUntilIdle();   // the 60 s timer
    }
    // Speech, then enough silence for the detector to call it ended, all at the current time.
    void speakThenPause() {
        // The probabilities follow from the sample values: four buffers at 0.95 read as speech,
        // six at 0 as silence.
        for (int i = 0; i < 4; ++i) controller.processAudio(std::vector<float>(4096, 0.95f));
        for (int i = 0; i < 6; ++i) controller.processAudio(std::vector<float>(4096, 0.0f));
        jobs->runUntilIdle();
        main.runUntilIdle();
    }
    // Speech with no silence after it, so the detector has no speech end to report and the timer
    // alone decides.
    void continuousSpeech() {
        controller.processAudio(std::vector<float>(4096, 0.95f));
        jobs->runUntilIdle();
    }

    testsupport::VirtualClockExecutor main;
    std::shared_ptr<testsupport::VirtualClockExecutor> jobs = std::make_shared<testsupport::VirtualClockExecutor>();
    StreamingVadController controller;
    std::vector<double> boundaries;
};

TEST(StreamingVadController, ASpeechEndClosesTheChunkOnceThreeSecondsHavePassed) {
    testsupport::CommaLocale comma;  // as the desktop program runs for a German user
    testsupport::LogRecorder log;
    Rotation rotation;
    rotation.start();
    // At 2.5 s the speech end comes too early. Half a second later the same audio lands on exactly
    // 3.0 s, which shows that the limit itself is accepted.
    rotation.main.advance(2.5);
    rotation.speakThenPause();
    EXPECT_TRUE(rotation.boundaries.empty());

    rotation.main.advance(0.5);
    rotation.speakThenPause();
    EXPECT_EQ(rotation.boundaries, std::vector<double>{3.0});
    // The time is written with a point even though the comma locale is active.
    EXPECT_TRUE(log.contains("Runtime", std::nullopt, "[vad] speech end detected at 3.0s, rotating chunk"));

    rotation.main.advance(1.0);
    rotation.speakThenPause();  // one second after the last boundary
    EXPECT_EQ(rotation.boundaries, std::vector<double>{3.0});

    // The timer now counts from the speech-end boundary: 63 s, not 60 s.
    rotation.main.advance(58.9);
    EXPECT_EQ(rotation.boundaries, std::vector<double>{3.0});
    // The clock stood at 4.0 s, so 58.9 s brings it to 62.9 s and the last tenth to 63.0 s, sixty
    // seconds after the boundary at 3.0 s.
    rotation.main.advance(0.1);
    EXPECT_EQ(rotation.boundaries, (std::vector<double>{3.0, 63.0}));
}

TEST(StreamingVadController, WithoutASpeechEndTheTimerRotatesEverySixtySeconds) {
    testsupport::LogRecorder log;
    Rotation rotation;
    rotation.start();
    // Twelve steps of ten seconds make 120 s, enough for two timer rotations.
    for (int step = 0; step < 12; ++step) {
        rotation.continuousSpeech();
        rotation.main.advance(10.0);
    }
    EXPECT_EQ(rotation.boundaries, (std::vector<double>{60.0, 120.0}));
    EXPECT_EQ(log.count("Runtime", std::nullopt, "[vad] max chunk duration reached, forcing rotation"), 2);

    rotation.main.advance(2.0);
    rotation.speakThenPause();  // two seconds after a timer rotation
    // The minimum of three seconds also counts from a timer boundary: at 122 s the last one, at
    // 120 s, is too recent.
    EXPECT_EQ(rotation.boundaries, (std::vector<double>{60.0, 120.0}));
}

TEST(StreamingVadController, StopLeavesNoTimerAndIgnoresLaterAudio) {
    Rotation rotation;
    rotation.controller.start();
    // Work that start had queued must not arm the timer once stop has been called, although the
    // queues are drained only afterwards.
    rotation.controller.stop();  // before the main queue ran
    rotation.main.runUntilIdle();
    rotation.jobs->runUntilIdle();
    EXPECT_EQ(rotation.main.pendingCount(), 0);
    rotation.controller.processAudio(std::vector<float>(4096, 0.95f));
    EXPECT_EQ(rotation.jobs->pendingCount(), 0);
    // Three timer periods pass, so a timer left behind would have shown up as a boundary.
    rotation.main.advance(180.0);
    EXPECT_TRUE(rotation.boundaries.empty());
}

TEST(StreamingVadController, AudioBeforeTheStreamStateExistsIsIgnored) {
    Rotation rotation;
    rotation.controller.start();
    // Five seconds is past the three-second minimum, so an empty list at the end means the audio
    // was dropped and not that its speech end came too early.
    rotation.main.advance(5.0);
    for (int i = 0; i < 10; ++i) rotation.controller.processAudio(std::vector<float>(4096, i < 4 ? 0.95f : 0.0f));
    EXPECT_EQ(rotation.jobs->pendingCount(), 1);  // only the stream state's creation
    rotation.jobs->runUntilIdle();
    rotation.main.runUntilIdle();
    EXPECT_TRUE(rotation.boundaries.empty());
}

TEST(StreamingVadController, WithoutADetectorOnlyTheTimerRotates) {
    Rotation rotation(false);
    rotation.start();
    rotation.speakThenPause();
    EXPECT_EQ(rotation.jobs->pendingCount(), 0);
    // Two full periods fit into 125 s; the next rotation would be due at 180 s.
    rotation.main.advance(125.0);
    EXPECT_EQ(rotation.boundaries, (std::vector<double>{60.0, 120.0}));
}

}  // namespace
