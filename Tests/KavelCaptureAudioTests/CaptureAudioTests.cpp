/*
 * Runs the real recorders against a PulseAudio server and checks what they hand back. Dictation
 * returns float samples, meeting and system recordings return WAV files that chunkSamples decodes,
 * and live dictation feeds captured audio to a transcriber whose model comes from a fake hub.
 * Audio from the microphone source arrives in its own time, so those tests poll for a condition
 * with holdsWithinHangBound before they stop the recorder. Data filled by callbacks is shared with
 * the test thread through a mutex.
 */
#include "KavelNativeApp/Runtime/MicrophoneRecorder.h"
#include "KavelNativeApp/Runtime/StreamingDictationController.h"
#include "KavelNativeApp/Runtime/StreamingMicRecorder.h"
#include "KavelNativeApp/Runtime/SystemAudioRecorder.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "Platform/AudioCapture/PulseAudioInput.h"
#include "Platform/Core/DomainError.h"
#include "Platform/Core/Environment.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/Nemotron/NemotronTestModels.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

namespace fs = std::filesystem;

// Recordings go to a folder of the test; the sound server is the one of scripts/with-services.
class CaptureAudio : public testing::Test {
protected:
    // A skip here ends the test before its body runs, so the environment is changed only when the
    // sound server variable is present. TMPDIR is set and XDG_RUNTIME_DIR cleared together so that
    // recordings land in temporary_.
    void SetUp() override {
        if (!platform::environmentHas("KAVEL_TEST_PULSE")) GTEST_SKIP() << "needs scripts/with-services (PulseAudio)";
        environment_.set("TMPDIR", temporary_.path().string()).unset("XDG_RUNTIME_DIR");
    }
    // Decodes a recorded file as 16-bit little-endian samples after its 44-byte header and checks
    // the sizes in that header. With two samples the file has 48 bytes, so the data size at offset
    // 40 must be 4 and the RIFF size at offset 4 must be 40.
    static std::vector<int16_t> chunkSamples(const fs::path& file) {
        const auto bytes = kavel::app::TemporaryWav::readFile(file);
        EXPECT_GT(bytes.size(), 44u);
        std::vector<int16_t> samples;
        for (size_t i = 44; i + 1 < bytes.size(); i += 2)
            samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
        const uint32_t riff = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
        const uint32_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<uint32_t>(bytes[43]) << 24;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(data, bytes.size() - 44);
        EXPECT_EQ(riff, data + 36);
        return samples;
    }

    // Declared before environment_, so the folder is still there when the environment is restored.
    testsupport::TemporaryDirectory temporary_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(CaptureAudio, DictationKeepsTheMicrophoneAt16kHzWithItsLevel) {
    kavel::app::MicrophoneRecorder recorder;
    recorder.prepare();
    recorder.start();
    // Starts at the level an idle recorder reports. The level can fall again between two polls, so
    // the highest one seen is kept.
    float loudest = -160;
    ASSERT_TRUE(testsupport::holdsWithinHangBound([&] {
        loudest = std::max(loudest, recorder.currentPower());
        return recorder.currentSamples().size() >= 2 * 16000 && loudest > -40;
    }));
    const size_t seen = recorder.currentSamples().size();
    // Capture goes on between the size read above and stop(), so the result may be longer than
    // seen but must not be shorter.
    const auto samples = recorder.stop();
    ASSERT_TRUE(samples);
    EXPECT_GE(samples->size(), seen);
    // Compares by magnitude, so a negative swing counts as the peak too.
    const float peak = *std::max_element(samples->begin(), samples->end(),
                                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_GT(std::fabs(peak), 0.05f);  // the pipe source speaks
    EXPECT_EQ(recorder.currentPower(), -160.0f);
    EXPECT_TRUE(recorder.currentSamples().empty());
}

TEST_F(CaptureAudio, MeetingChunksFollowEachOtherWithoutGapOrRepeat) {
    kavel::app::StreamingMicRecorder recorder;
    std::mutex mutex;
    std::vector<float> passedOn;
    // The mutex guards passedOn, which the test thread polls through received() while buffers are
    // still being added.
    recorder.setOnAudioBuffer([&](std::vector<float> samples) {
        std::lock_guard lock(mutex);
        passedOn.insert(passedOn.end(), samples.begin(), samples.end());
    });
    const auto received = [&] {
        std::lock_guard lock(mutex);
        return passedOn.size();
    };
    recorder.prepare();
    recorder.start();
    // The source may deliver in bursts: each chunk waits for a second of audio of its own.
    std::vector<fs::path> chunks;
    for (int rotation = 0; rotation < 2; ++rotation) {
        // With 20000 samples already received the target is 36000, so audio from before this
        // rotation does not count.
        const size_t target = received() + 16000;
        ASSERT_TRUE(testsupport::holdsWithinHangBound([&] { return received() >= target; }));
        const auto chunk = recorder.rotateFile();
        ASSERT_TRUE(chunk);
        chunks.push_back(*chunk);
    }
    const size_t target = received() + 16000;
    ASSERT_TRUE(testsupport::holdsWithinHangBound([&] { return received() >= target; }));
    // Two rotations and this stop give three chunks, kept in recording order so that they can be
    // joined below.
    const auto last = recorder.stop();
    ASSERT_TRUE(last);
    chunks.push_back(*last);

    std::vector<int16_t> stored;
    for (const auto& chunk : chunks) {
        const auto samples = chunkSamples(chunk);
        stored.insert(stored.end(), samples.begin(), samples.end());
    }
    std::vector<int16_t> expected;
    // passedOn is read without the mutex here, so this has to stay after stop(). Converting with
    // the recorder's own pcmValue allows an exact comparison with the stored samples.
    for (const float s : passedOn) expected.push_back(kavel::app::StreamingMicRecorder::pcmValue(s));
    // A gap makes stored shorter and a repeat makes it longer; the comparison below also catches
    // samples that changed or swapped places.
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(stored == expected);
}

TEST_F(CaptureAudio, SystemAudioComesFromTheOutputMonitor) {
    const auto tone =
        testsupport::makeTone(temporary_.path(), "tone", 48000, {.sampleRate = 48000, .channels = 2}, 440.0, 0.5);
    kavel::app::SystemAudioRecorder recorder;
    recorder.start();
    // The exit status is available only once paplay has ended, so the whole tone has been played
    // before stop().
    const auto played = testsupport::runProcess("/usr/bin/paplay", {tone.string()});
    EXPECT_EQ(played.status, 0) << played.standardError;
    const auto file = recorder.stop();
    ASSERT_TRUE(file);
    const auto samples = chunkSamples(*file);
    double energy = 0;
    for (const auto s : samples) energy += static_cast<double>(s) * s;
    ASSERT_FALSE(samples.empty());
    // Root mean square over the whole file, scaled by 32767 to the range 0 to 1. Silence around
    // the tone lowers it, so the bound only has to tell a tone from silence.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(samples.size())) / 32767.0, 0.05);
}

TEST_F(CaptureAudio, AMissingSourceOrOutputIsRefused) {
    const auto missing = [](std::string source, std::optional<platform::AudioFormat> format = std::nullopt) {
        return std::make_unique<platform::PulseAudioInput>(
            platform::PulseAudioInput::Options{.source = std::move(source), .requestedFormat = format});
    };
    // An unknown source shows up as a sample rate of 0, not as an exception; the recorder's
    // start() is what turns it into a refusal.
    EXPECT_EQ(missing("kavel_no_such_source")->outputFormat().sampleRate, 0.0);
    kavel::app::MicrophoneRecorder dictation(missing("kavel_no_such_source"));
    try {
        dictation.start();
        ADD_FAILURE() << "expected a refusal";
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "No audio input available");
    }

    kavel::app::SystemAudioRecorder system(missing("kavel_no_such_sink.monitor", platform::AudioFormat{}));
    try {
        system.start();
        ADD_FAILURE() << "expected a refusal";
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), "SystemAudio");
        EXPECT_EQ(error.code(), 2);
    }
    // A refused start leaves nothing to finish, so stop() returns no file and does not throw.
    EXPECT_EQ(system.stop(), std::nullopt);
}

TEST_F(CaptureAudio, LiveDictationTurnsSpeechIntoRunningText) {
    // Declared first so that the folder outlives the transcriber, which has its cache directory in
    // it.
    testsupport::TemporaryDirectory models;
    testsupport::FakeModelHub hub;
    hub.serveRepository(std::string(kavel::app::NemotronModelMirror::repository),
                        testsupport::writeNemotronRepository(models / "repo"));
    auto nemotron = std::make_shared<kavel::app::NemotronStreamingTranscriber>(
        kavel::app::NemotronModelMirror::Settings{.hubAddress = hub.baseURL(), .cacheDirectory = models / "cache"});
    nemotron->loadModels();

    {
        // Stopped at once: whatever was captured comes back, and nothing is left running.
        kavel::app::StreamingDictationController live(nemotron);
        live.start();
        const std::string text = live.stop();
        EXPECT_EQ(live.stop(), text);
    }

    kavel::app::StreamingDictationController live(nemotron);
    std::mutex mutex;
    std::vector<std::string> partials;
    live.setOnPartialText([&](const std::string& text) {
        std::lock_guard lock(mutex);
        partials.push_back(text);
    });
    live.start();
    // Waiting for three partial texts gives the prefix check below at least two pairs and makes
    // partials.back() valid.
    ASSERT_TRUE(testsupport::holdsWithinHangBound([&] {
        std::lock_guard lock(mutex);
        return partials.size() >= 3;
    }));
    const std::string transcript = live.stop();
    // Taken only after stop() has returned: a callback that still delivers text during stop()
    // needs this mutex.
    std::lock_guard lock(mutex);
    // rfind with position 0 is a prefix test: each partial text must extend the one before it and
    // never rewrite it.
    for (size_t i = 1; i < partials.size(); ++i) EXPECT_EQ(partials[i].rfind(partials[i - 1], 0), 0u);
    EXPECT_EQ(transcript, partials.back());
    EXPECT_THAT(transcript, testing::MatchesRegex("( speech| heard)+"));
}

}  // namespace
